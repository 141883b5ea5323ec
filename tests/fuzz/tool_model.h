// An independent model of what one run of the tool shows, made from the
// rules the README gives users: the console text, new.out, largest_pair.txt,
// the exit status and the first line of the report. Plain string handling, a
// line at a time; only a coefficient's value comes from the library's decimal
// conversion.
#pragma once

#include <string>

namespace toolmodel {

struct Settings {
    std::string threshold; // the answer typed at the threshold prompt
    bool no_wrap = false;  // FORT_FMT_NO_WRAP_MARGIN on
    bool percent = false;  // TARVEX_PERCENT on: contribution percentages
    // Line ends of the console output, new.out and largest_pair.txt.
    std::string end_console = "\n", end_new_out = "\n", end_pairs = "\n";
    bool unpacked = false; // the input came gzip-compressed (its first bytes are not looked at)
    std::string name = "in.out"; // the last part of the input's name
};

struct Expected {
    // False when the run reaches a line the model cannot read exactly (see
    // tool_model.cpp); the texts below are then what it shows up to there,
    // and the status and report are not known.
    bool exact = true;
    bool files_made = false; // new.out and largest_pair.txt are created
    std::string console, new_out, pairs;
    // The texts written before the block output, and the closing texts.
    std::string console_head, console_closing;
    int status = 0;
    std::string report; // the start of the report's severe line; empty for status 0
    std::string note;   // the line before it, when the model states it
};

Expected run(const std::string &input, const Settings &settings);

} // namespace toolmodel
