// End-to-end tests of tarvex as a user meets it: the dialogue on a pipe, the
// console, "new.out" and "largest_pair.txt", byte for byte, and the reports.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/privileges.h"

namespace {

// This text and kT8 carry their own leading blank; the others get theirs from the helpers that put
// the console together.
const std::string kT1 =
    " Tarvex: Simplify the configuration coefficients in output file of Gaussian "
    "CIS/TD task with IOp(9/40=x)";
const std::string kT2 =
    "Written by the Tarvex authors; contact: the Tarvex project's issue tracker";
const std::string kT3 = "Version 1.0.0, first released 2026-12-22, last updated 2026-12-22";
// The doubled backslash is one backslash on the console.
const std::string kT4 =
    "Input the Gaussian output file that utilized IOp(9/40=x), e.g. C:\\nico.out";
const std::string kT5 = "Input threshold of absolute of configuration coefficients, e.g. 0.1";
const std::string kT7 = "Done! Simplified file has been exported to new.out in current folder";
const std::string kT8 =
    " largest_pair.txt records largest contribution MO pair, the first column is index of "
    "excited state, the last two columns are index of occupied MO and unoccupied MO, the final "
    "column is coefficient";
const std::string kT9 = "Press ENTER to exit";

// The tool looks for this text without the colon, as MarkerBeyondColumn200IsNotFound shows at the
// column limit.
const std::string kMarker = " Excitation energies and oscillator strengths:";

// The console up to and including the path prompt, then the threshold prompt,
// and the closing texts.
std::string head() {
    // The line holding a single blank before the path prompt is part of the expected output. Runs
    // that fail at the path prompt must show exactly this text and no more.
    return kT1 + "\n " + kT2 + "\n " + kT3 + "\n \n " + kT4 + "\n";
}
std::string threshold_prompt() {
    // Kept apart from the opening text, because its presence on the console tells whether a run
    // got past opening the input file.
    return " " + kT5 + "\n";
}
std::string tail() {
    // Appears once both output files are complete, so a run that ends early must not show it.
    return " " + kT7 + "\n" + kT8 + "\n " + kT9 + "\n";
}

// The line end can be chosen for inputs with CR LF; expected outputs use the default, as the tool
// writes plain line feeds for either kind.
std::string join(const std::vector<std::string> &lines, const std::string &eol = "\n") {
    std::string s;
    for (const auto &l : lines)
        s += l + eol;
    return s;
}

// An output file: a few lines of a job, the marker, then `lines`.
std::string input_file(const std::vector<std::string> &lines, const std::string &eol = "\n") {
    // The lines above the marker must be passed over without effect. The marker comes last here,
    // so an empty list of lines gives a file that ends with it.
    std::vector<std::string> all = {
        " Synthetic job for the tests",
        " Ground to excited state transition electric dipole moments (Au):",
        "       state          X           Y           Z        Dip. S.      Osc.",
        "         1         0.0000     -0.1676      0.0000      0.0281      0.0034",
        "",
        kMarker,
    };
    all.insert(all.end(), lines.begin(), lines.end());
    return join(all, eol);
}

std::string real_dir(const e2e::TempDir &d) {
    // Reports name files by their resolved path, while the temporary directory may be reached
    // through a symbolic link. If resolving fails, the path is used as it stands.
    char buf[PATH_MAX];
    return realpath(d.path().c_str(), buf) ? std::string(buf) : d.path();
}

e2e::RunResult run_tool(const e2e::TempDir &dir, const std::string &answers) {
    // The answers are the whole of standard input, so a test that leaves out the last ones makes
    // the tool meet the end of input at that prompt.
    e2e::RunOptions o;
    o.cwd = dir.path();
    o.input = answers;
    return e2e::run(o);
}

// A final line feed does not add an empty element, but blank lines inside the text are kept:
// "a\n\nb\n" gives "a", "" and "b". The size is therefore the number of lines, and an empty text
// gives none.
std::vector<std::string> split_lines(const std::string &s) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < s.size()) {
        size_t e = s.find('\n', p);
        if (e == std::string::npos) e = s.size();
        out.push_back(s.substr(p, e - p));
        p = e + 1;
    }
    return out;
}

// Kept headers are expected back unchanged, without the extra leading blank that coefficient lines
// get. The state number in them is not used for the pair file, which counts the blocks itself.
const std::string H1 =
    " Excited State   1:      Singlet-A      4.1234 eV  300.68 nm  f=0.0123  <S**2>=0.000";
const std::string H2 =
    " Excited State   2:      Triplet-B      4.5012 eV  275.45 nm  f=0.0000  <S**2>=2.000";
const std::string H3 =
    " Excited State   3:      Singlet-B      4.9000 eV  253.03 nm  f=0.2100  <S**2>=0.000";

// ---------------------------------------------------------------------------

TEST(Tool, WorkedBlockByteForByte) {
    e2e::TempDir dir;
    // The three blanks added to the header must be gone in the output. The middle coefficient is
    // dropped, since 0.09876 is below 0.1, while -0.12345 stays because its absolute value is
    // compared.
    dir.write("job.out",
              input_file({H1 + "   ", "      11 -> 13         0.70642",
                          "      10 -> 13        -0.09876", "      11 -> 14        -0.12345", ""}));
    auto r = run_tool(dir, dir.file("job.out") + "\n0.1\n\n");
    // A kept coefficient line comes out with one more blank in front, and a line of a single blank
    // closes the block.
    const std::string block = H1 + "\n" + "       11 -> 13         0.70642\n" +
                              "       11 -> 14        -0.12345\n" + " \n";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, head() + threshold_prompt() + block + tail());
    EXPECT_EQ(dir.read("new.out"), block);
    // The record has three columns of eight characters for the state, the occupied and the
    // unoccupied index, then ten for the coefficient with five decimals.
    EXPECT_EQ(dir.read("largest_pair.txt"), "       1      11      13   0.70642\n");
}

// Beside the lines that are kept, each case fixes the pair record, because the largest pair is
// chosen from all readable coefficients of a block and not only from those that reach the
// threshold.
struct FilterCase {
    const char *name;
    // May run over several input lines, as in the case that types blank lines before the number.
    std::string threshold;          // the answer typed at the second prompt
    std::vector<std::string> lines; // after the marker line
    std::vector<std::string> new_out;
    // One record for each header found, even when its block has no usable coefficient.
    std::vector<std::string> pairs;
    // Used for the input file only; the expected texts keep plain line feeds.
    std::string eol = "\n";
};

// Each case runs the whole tool; the console must show exactly new.out
// between the prompts and the closing texts.
TEST(Tool, FilterCases) {
    // The first part is 14 characters and the blanks bring it to 194, so only "0.7123" fits into
    // the 200 that count and the pair file shows 0.71230. The kept line is printed in pieces of
    // 79, 79 and 42 characters, each after a blank.
    const std::string long_coef = "      12 -> 15" + std::string(180, ' ') + "0.712345 and more";
    // The 14 characters of " Excited State" fill columns 187 to 200, the last place where the
    // header can still be found whole.
    const std::string header_at_187 = std::string(186, '=') + " Excited State   9: late";
    // One column further the final letter falls at 201 and is cut off, so this line opens no block
    // and the coefficient after it is not read.
    const std::string header_at_188 = std::string(187, '=') + " Excited State  10: too late";
    // Nothing follows the header text here, so the search must also match at the very end of a
    // line.
    const std::string header_at_line_end = std::string(100, '=') + " Excited State";
    // The occupied and unoccupied indices start at 0 and keep their last values from block to
    // block, while the largest coefficient starts again at zero. A state without a larger value
    // therefore repeats the earlier pair with 0.00000, or shows 0 and 0 if there was none. Only a
    // strictly larger absolute value replaces the pair, so the first of two equal ones stays and
    // NaN never wins. An unoccupied index of 2147483648 is past the 32-bit range and stays 0;
    // 2147483647 is read but is too wide for eight columns, so asterisks are printed.
    const std::vector<FilterCase> cases = {
        {"header followed by a line that does not parse",
         "0.1",
         {H1, ""},
         {H1, " "},
         {"       1       0       0   0.00000"}},
        {"negative largest keeps its sign",
         "0.1",
         {H1, "      12 -> 15        -0.70123", "      12 -> 16         0.20000", ""},
         {H1, "       12 -> 15        -0.70123", "       12 -> 16         0.20000", " "},
         {"       1      12      15  -0.70123"}},
        {"a tiny negative largest keeps its minus sign",
         "0.1",
         {H1, "      11 -> 13        -0.000001", ""},
         {H1, " "},
         {"       1      11      13  -0.00000"}},
        {"ties keep the earlier pair",
         "0.1",
         {H1, "      12 -> 15         0.50000", "      13 -> 16        -0.50000", ""},
         {H1, "       12 -> 15         0.50000", "       13 -> 16        -0.50000", " "},
         {"       1      12      15   0.50000"}},
        {"nothing reaches the threshold, the pair is still recorded",
         "0.5",
         {H1, "      12 -> 15         0.30000", "      13 -> 16         0.20000", ""},
         {H1, " "},
         {"       1      12      15   0.30000"}},
        {"a coefficient equal to the threshold is kept",
         "0.1",
         {H1, "      12 -> 15         0.10000", "      12 -> 16        -0.09999",
          "      12 -> 17        -0.10000", ""},
         {H1, "       12 -> 15         0.10000", "       12 -> 17        -0.10000", " "},
         {"       1      12      15   0.10000"}},
        {"spin letters are copied and dropped from the pair",
         "0.1",
         {H1, "      12A -> 15A        0.70123", "      12B -> 15B       -0.10000", "", H2,
          "      12A -> 15A        0.10000", "      13B -> 16B       -0.60000", ""},
         {H1, "       12A -> 15A        0.70123", "       12B -> 15B       -0.10000", " ", H2,
          "       12A -> 15A        0.10000", "       13B -> 16B       -0.60000", " "},
         {"       1      12      15   0.70123", "       2      13      16  -0.60000"}},
        {"short lines and lines blank from character 18 end the block",
         "0.1",
         {H1, "      12 -> 15         0.70123", "      12 -> 16", "      12 -> 17         0.60000",
          "", H2, "      12 -> 18         0.40000", "      12 -> 19" + std::string(30, ' '),
          "      12 -> 20         0.50000"},
         {H1, "       12 -> 15         0.70123", " ", H2, "       12 -> 18         0.40000", " "},
         {"       1      12      15   0.70123", "       2      12      18   0.40000"}},
        {"only the first 200 characters of a line count",
         "0.1",
         {header_at_187, long_coef, "", header_at_188, "      11 -> 13         0.90000", ""},
         {header_at_187.substr(0, 200), " " + long_coef.substr(0, 79),
          " " + long_coef.substr(79, 79), " " + long_coef.substr(158, 42), " "},
         {"       1      12      15   0.71230"}},
        {"the header text may stand anywhere in the line",
         "0.1",
         {"  ## Excited State  7 (relabelled)   ", "      12 -> 15         0.40000", ""},
         {"  ## Excited State  7 (relabelled)", "       12 -> 15         0.40000", " "},
         {"       1      12      15   0.40000"}},
        {"threshold 0 keeps every line; a zero is never the largest",
         "0",
         {H1, "      12 -> 15         0.00000", "      12 -> 16        -0.00001", ""},
         {H1, "       12 -> 15         0.00000", "       12 -> 16        -0.00001", " "},
         {"       1      12      16  -0.00001"}},
        {"a negative threshold keeps every line",
         "-1",
         {H1, "      12 -> 15         0.00100", "      12 -> 16        -0.00200", ""},
         {H1, "       12 -> 15         0.00100", "       12 -> 16        -0.00200", " "},
         {"       1      12      16  -0.00200"}},
        {"a state without a pair shows the pair taken last",
         "0.1",
         {H1, "      11 -> 13         0.70642", "", H2, "      11 -> 14         0.00000", ""},
         {H1, "       11 -> 13         0.70642", " ", H2, " "},
         {"       1      11      13   0.70642", "       2      11      13   0.00000"}},
        {"the marker on the last line", "0.1", {}, {}, {}},
        {"a header that is the whole line, and one cut short",
         "0.1",
         {" Excited State", "      11 -> 13         0.70642", "", " Excited Stat", "",
          header_at_line_end, "      12 -> 14         0.50000", ""},
         {" Excited State", "       11 -> 13         0.70642", " ", header_at_line_end,
          "       12 -> 14         0.50000", " "},
         {"       1      11      13   0.70642", "       2      12      14   0.50000"}},
        {"the input ends right after the last block",
         "0.1",
         {H1, "      11 -> 13         0.70642", " "},
         {H1, "       11 -> 13         0.70642", " "},
         {"       1      11      13   0.70642"}},
        {"a header right after a coefficient line is swallowed",
         "0.1",
         {H1, "      11 -> 13         0.70642", H2, "      11 -> 14         0.50000", "", H3,
          "      12 -> 15         0.40000", ""},
         {H1, "       11 -> 13         0.70642", " ", H3, "       12 -> 15         0.40000", " "},
         {"       1      11      13   0.70642", "       2      12      15   0.40000"}},
        {"a NaN coefficient passes neither test",
         "0.1",
         {H1, "      11 -> 13         NaN", "      11 -> 14         0.30000", "", H2,
          "      15 -> 16         NaN", ""},
         {H1, "       11 -> 14         0.30000", " ", H2, " "},
         {"       1      11      14   0.30000", "       2      11      14   0.00000"}},
        {"a NaN threshold keeps no line",
         "NaN",
         {H1, "      11 -> 13         0.70000", "      11 -> 14        -0.20000", ""},
         {H1, " "},
         {"       1      11      13   0.70000"}},
        {"a subnormal threshold acts as zero",
         "1e-310",
         {H1, "      11 -> 13         0.00000", ""},
         {H1, "       11 -> 13         0.00000", " "},
         {"       1       0       0   0.00000"}},
        {"blank lines before the threshold are passed over",
         "\n   \n0.5",
         {H1, "      11 -> 13         0.60000", "      11 -> 14         0.40000", ""},
         {H1, "       11 -> 13         0.60000", " "},
         {"       1      11      13   0.60000"}},
        {"CR LF line ends",
         "0.1",
         {H1, "      11 -> 13         0.70642", "      11 -> 14        -0.12345", ""},
         {H1, "       11 -> 13         0.70642", "       11 -> 14        -0.12345", " "},
         {"       1      11      13   0.70642"},
         "\r\n"},
        {"a three-digit unoccupied index right after the arrow",
         "0.1",
         {H1, "     135 ->136         0.68620", "", H2, "     135A ->136A        0.68620",
          "     135B <-137B        0.10000", "", H3, "      45 ->52         0.69976", ""},
         {H1, "      135 ->136         0.68620", " ", H2, "      135A ->136A        0.68620",
          "      135B <-137B        0.10000", " ", H3, "       45 ->52         0.69976", " "},
         {"       1     135     136   0.68620", "       2     135     136   0.68620",
          "       3      45      52   0.69976"}},
        {"a three-digit unoccupied index right after the reverse arrow",
         "0.1",
         {H1, "     135 <-137         0.68620", "     135 ->136         0.10000", "", H2,
          "     135A <-137A       -0.58620", "     135B ->136B        0.10000", "", H3,
          "     135A <-136A        0.10000", "     134B <-140B        0.48620", ""},
         {H1, "      135 <-137         0.68620", "      135 ->136         0.10000", " ", H2,
          "      135A <-137A       -0.58620", "      135B ->136B        0.10000", " ", H3,
          "      135A <-136A        0.10000", "      134B <-140B        0.48620", " "},
         {"       1     135     137   0.68620", "       2     135     137  -0.58620",
          "       3     134     140   0.48620"}},
        {"a separator that is not an arrow with digits is left alone",
         "0.1",
         {H1, "       1 ->13x        0.68620",   "", H2, "       2 ->1.5        0.68620",   "",
          H3, "1 ->2147483648          0.68620", "", H3, "1 ->2147483647          0.68620", "",
          H3, "       3 =>136         0.68620",  "", H1, "     135 ->136         0.68620",  "",
          H2, "       1 ,,5           0.68620",  ""},
         {H1, "        1 ->13x        0.68620",   " ", H2, "        2 ->1.5        0.68620",   " ",
          H3, " 1 ->2147483648          0.68620", " ", H3, " 1 ->2147483647          0.68620", " ",
          H3, "        3 =>136         0.68620",  " ", H1, "      135 ->136         0.68620",  " ",
          H2, "        1 ,,5           0.68620",  " "},
         {"       1       1       0   0.68620", "       2       2       0   0.68620",
          "       3       1       0   0.68620", "       4       1********   0.68620",
          "       5       3       0   0.68620", "       6     135     136   0.68620",
          "       7       1       5   0.68620"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so files of an earlier case cannot make a later one pass.
        e2e::TempDir dir;
        dir.write("job.out", input_file(c.lines, c.eol));
        // The file name is typed without a directory and is found through the working directory of
        // the run.
        auto r = run_tool(dir, "job.out\n" + c.threshold + "\n\n");
        const std::string new_out = join(c.new_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, head() + threshold_prompt() + new_out + tail());
        EXPECT_EQ(dir.read("new.out"), new_out);
        // Compared even when no record is expected, so the file must exist and be empty in the
        // case with the marker on the last line.
        EXPECT_EQ(dir.read("largest_pair.txt"), join(c.pairs));
    }
}

// A line is a coefficient line only when its text from character 18 on begins
// with a number. A logical value, a null value, a slash or a quoted text ends
// the block like a line that cannot be read: the coefficient line right after
// it is outside the block and dropped, and the next state is found.
TEST(Tool, OnlyANumberMakesACoefficientLine) {
    const struct {
        const char *name;
        std::string line;
        // True when the line still belongs to the block, so that it and the coefficient line after
        // it are kept.
        bool number;
    } cases[] = {
        {"a logical T", "      11 -> 14         T", false},
        {"a logical t", "      11 -> 14         t", false},
        {"a logical .TRUE.", "      11 -> 14         .TRUE.", false},
        {"a logical F", "      11 -> 14         F", false},
        {"a logical .f", "      11 -> 14         .f", false},
        {"a null value", "      11 -> 14       ,  0.9", false},
        {"a repeat count with no value", "      11 -> 14         2*", false},
        {"a slash", "      11 -> 14         / 0.9", false},
        {"a quoted text", "      11 -> 14         '0.9'", false},
        {"a repeat count with a number", "      11 -> 14         2*0.9", true},
        // What jobs print right after a state's last coefficient line.
        {"the optimization note", " This state for optimization and/or second-order correction.",
         false},
        {"the transition save",
         " SavETr:  write IOETrn=   770 NScale= 10 NData=  16 NLR=1 NState=    3 LETran=      64.",
         false},
        {"the link end",
         " Leave Link  914 at Tue Dec 22 08:00:00 2026, MaxMem=   33554432 cpu: 1.0", false},
        {"the disk program", " Calling MO disk program.", false},
        {"the density copy",
         " Copying the excited state density for this state as the 1-particle RhoCI density.",
         false},
        {"the triplet note", " The selected state is a triplet.", false},
    };
    const std::string coef1 = "      11 -> 13         0.70642";
    // Its 0.80000 is larger than that of the first line, so if the block failed to end, this line
    // would show both in the listing and as the largest pair.
    const std::string after = "      12 -> 16         0.80000";
    const std::string coef2 = "      12 -> 15         0.50000";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir;
        // The second state follows a blank line and has to be found again whichever way the first
        // block ended.
        dir.write("job.out", input_file({H1, coef1, c.line, after, "", H2, coef2, ""}));
        auto r = run_tool(dir, "job.out\n0.1\n\n");
        std::vector<std::string> kept = {H1, " " + coef1};
        // The line "2*0.9" counts as the value 0.9. It beats the 0.80000 after it, which is why
        // the pair is then 11 and 14 with 0.90000.
        if (c.number) kept.insert(kept.end(), {" " + c.line, " " + after});
        kept.insert(kept.end(), {" ", H2, " " + coef2, " "});
        const std::string pairs = std::string(c.number ? "       1      11      14   0.90000\n"
                                                       : "       1      11      13   0.70642\n") +
                                  "       2      12      15   0.50000\n";
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, head() + threshold_prompt() + join(kept) + tail());
        EXPECT_EQ(dir.read("new.out"), join(kept));
        EXPECT_EQ(dir.read("largest_pair.txt"), pairs);
    }
}

// The block of a triplet state as a real job prints it: the sentence after
// the last coefficient ends the block, whatever the threshold.
TEST(Tool, SentenceAfterTheLastCoefficient) {
    // The headers carry the numbers 10 and 11, but the pair file must say 1 and 2, since it counts
    // blocks from the marker on.
    const std::string header =
        " Excited State  10:   Triplet-A1    19.1833 eV   64.63 nm  f=0.0000";
    const std::string next = " Excited State  11:   Singlet-A1    20.0000 eV   61.99 nm  f=0.0100";
    // At 0 even a zero coefficient is kept, so a sentence wrongly read as a number would appear in
    // the listing; at 0.1 it could go unnoticed.
    for (const char *threshold : {"0.1", "0"}) {
        SCOPED_TRACE(threshold);
        e2e::TempDir dir;
        // The energy line after the sentence lies outside a block and must neither be copied nor
        // start a new one.
        dir.write("job.out",
                  input_file({header, "       2 ->  6         0.10940",
                              "       3 ->  7         0.67682", "       4 ->  6         0.17305",
                              " The selected state is a triplet", " Total Energy, E(CIS) = -1.0",
                              next, "       5 ->  8         0.70000", ""}));
        auto r = run_tool(dir, std::string("job.out\n") + threshold + "\n\n");
        // One closing line stands where the sentence was, just as after an ordinary blank line.
        const std::string kept = join(
            {header, "        2 ->  6         0.10940", "        3 ->  7         0.67682",
             "        4 ->  6         0.17305", " ", next, "        5 ->  8         0.70000", " "});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, head() + threshold_prompt() + kept + tail());
        EXPECT_EQ(dir.read("new.out"), kept);
        EXPECT_EQ(dir.read("largest_pair.txt"),
                  "       1       3       7   0.67682\n       2       5       8   0.70000\n");
    }
}

// The end of the file right after the marker is a normal end: both output files are created, stay
// empty, and the run finishes with 0.
TEST(Tool, MarkerLastLineWithoutLineFeed) {
    e2e::TempDir dir;
    std::string text = input_file({});
    // Takes off the line feed after the marker, which is otherwise the last character of the
    // input.
    text.pop_back();
    dir.write("job.out", text);
    auto r = run_tool(dir, "job.out\n0.1\n\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, head() + threshold_prompt() + tail());
    EXPECT_TRUE(dir.exists("new.out"));
    EXPECT_EQ(dir.read("new.out"), "");
    EXPECT_EQ(dir.read("largest_pair.txt"), "");
}

// The marker is sought in the first 200 characters of a line, the same limit that holds for
// headers and coefficients.
TEST(Tool, MarkerBeyondColumn200IsNotFound) {
    e2e::TempDir dir;
    // The marker text without its colon is 45 characters long, so after 156 blanks it ends at
    // column 201 and its last letter is lost. With 155 blanks it ends at 200 and is found,
    // although the colon is cut off.
    dir.write("job.out",
              std::string(156, ' ') + kMarker + "\n" + H1 + "\n      11 -> 13         0.70642\n\n");
    auto r = run_tool(dir, "job.out\n0.1\n\n");
    EXPECT_EQ(r.exit_code, 24);
    EXPECT_NE(r.err.find("forrtl: severe (24): end-of-file during read, unit 10, file " +
                         real_dir(dir) + "/job.out\n"),
              std::string::npos)
        << r.err;
    // The output files are opened only after the marker has been found. This check has to come
    // before the second run, which creates them in the same directory.
    EXPECT_FALSE(dir.exists("new.out"));
    // Ending exactly at column 200 is still found.
    dir.write("job.out", std::string(155, ' ') + kMarker + "\n" + H1 + "\n\n");
    r = run_tool(dir, "job.out\n0.1\n\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The header is followed directly by a blank line, so its block holds nothing but the closing
    // line.
    EXPECT_EQ(dir.read("new.out"), H1 + "\n \n");
}

// A block needs one more line after its last coefficient to be closed. When the file ends there
// instead, the run fails with 24, unlike an end of file after a closed block.
TEST(Tool, EndRightAfterCoefficientLine) {
    e2e::TempDir dir;
    dir.write("job.out", input_file({H1, "      11 -> 13         0.70642", "", H2,
                                     "      12 -> 15         0.50000"}));
    auto r = run_tool(dir, "job.out\n0.1\n\n");
    EXPECT_EQ(r.exit_code, 24);
    const auto err = split_lines(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "forrtl: severe (24): end-of-file during read, unit 10, file " +
                          real_dir(dir) + "/job.out");
    // The second block has its header and coefficient but no closing blank line, because the read
    // fails before that line is written.
    const std::string kept =
        H1 + "\n       11 -> 13         0.70642\n \n" + H2 + "\n       12 -> 15         0.50000\n";
    EXPECT_EQ(r.out, head() + threshold_prompt() + kept);
    EXPECT_EQ(dir.read("new.out"), kept);
    // A record is written when its block closes, so the second state has none although its
    // coefficient was already read and kept.
    EXPECT_EQ(dir.read("largest_pair.txt"), "       1      11      13   0.70642\n");
}

// The file is opened as soon as its name is typed, so a wrong name is reported before the next
// question.
TEST(Tool, MissingFile) {
    e2e::TempDir dir;
    auto r = run_tool(dir, "no-such.out\n0.1\n\n");
    EXPECT_EQ(r.exit_code, 29);
    const auto err = split_lines(r.err);
    // Stops the test here if a line is missing, because both are indexed below.
    ASSERT_GE(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], "forrtl: No such file or directory");
    // The relative name typed at the prompt comes back in the report joined to the resolved
    // working directory.
    EXPECT_EQ(err[1], "forrtl: severe (29): file not found, unit 10, file " + real_dir(dir) +
                          "/no-such.out");
    EXPECT_EQ(r.out, head()); // the threshold is never asked for
}

// A file without the marker must not cost the user an earlier result: the search runs to the end
// of the input before an output file is touched.
TEST(Tool, NoSectionMarkerLeavesOutputFilesAlone) {
    e2e::TempDir dir;
    // Has a header and a good coefficient line, so only the missing marker can be the reason to
    // fail.
    dir.write("job.out",
              " SCF Done:  E(RB3LYP) =  -382.3\n" + H1 + "\n      11 -> 13         0.70642\n");
    // Stands for the listing of an earlier run; its text is compared afterwards to show that it
    // was not truncated.
    dir.write("new.out", "kept from before\n");
    auto r = run_tool(dir, "job.out\n0.1\n\n");
    EXPECT_EQ(r.exit_code, 24);
    const auto err = split_lines(r.err);
    ASSERT_FALSE(err.empty());
    ASSERT_GE(err.size(), 2u);
    // The explanation comes before the runtime's report and uses the name as typed, while the
    // report gives the full path.
    EXPECT_EQ(err[0], "forrtl: job.out has no line 'Excitation energies and oscillator "
                      "strengths': it is not the output of a CIS or TD calculation, or the job "
                      "has not reached that section yet");
    EXPECT_EQ(err[1], "forrtl: severe (24): end-of-file during read, unit 10, file " +
                          real_dir(dir) + "/job.out");
    // The threshold has been asked for by now, so the marker is searched for only after both
    // answers are in.
    EXPECT_EQ(r.out, head() + threshold_prompt());
    EXPECT_EQ(dir.read("new.out"), "kept from before\n");
    EXPECT_FALSE(dir.exists("largest_pair.txt"));
}

// Each prompt meets the end of standard input in turn. The exit code is 24 in all stages, and what
// tells them apart is how far the console got.
TEST(Tool, EndOfInputAtEachPrompt) {
    e2e::TempDir dir;
    dir.write("job.out", input_file({H1, "      11 -> 13         0.70642", ""}));
    // The answers are everything the tool can read; the expected console stops where the
    // unanswered read stands.
    struct Stage {
        const char *name;
        std::string answers;
        std::string out;
    };
    const std::string full = H1 + "\n       11 -> 13         0.70642\n \n";
    // The order matters because the stages share one directory: the pause stage is the only one
    // that writes files, and the checks after the loop look at what it left.
    const std::vector<Stage> stages = {
        {"path", "", head()},
        {"threshold", "job.out\n", head() + threshold_prompt()},
        {"blank lines then end at the threshold", "job.out\n\n  \n", head() + threshold_prompt()},
        {"pause", "job.out\n0.1\n", head() + threshold_prompt() + full + tail()},
    };
    for (const auto &s : stages) {
        SCOPED_TRACE(s.name);
        auto r = run_tool(dir, s.answers);
        EXPECT_EQ(r.exit_code, 24);
        EXPECT_EQ(r.out, s.out);
        const auto err = split_lines(r.err);
        ASSERT_FALSE(err.empty());
        // The path in the report contains a part that changes from run to run, so only the fixed
        // beginning is compared here and the fixed ending below.
        const std::string prefix =
            "forrtl: severe (24): end-of-file during read, unit -4, file /proc/";
        EXPECT_EQ(err[0].substr(0, prefix.size()), prefix) << r.err;
        // The last five characters name descriptor 0, which is standard input.
        EXPECT_EQ(err[0].substr(err[0].size() - 5), "/fd/0") << r.err;
    }
    // At the pause both files are already complete and closed.
    EXPECT_EQ(dir.read("new.out"), full);
    EXPECT_EQ(dir.read("largest_pair.txt"), "       1      11      13   0.70642\n");
}

// A value that cannot be read ends the run instead of asking again, with the number in the report
// as the exit code.
TEST(Tool, ThresholdThatIsNotANumber) {
    e2e::TempDir dir;
    dir.write("job.out", input_file({H1, "      11 -> 13         0.70642", ""}));
    struct Bad {
        std::string text;
        int number;
        const char *message;
    };
    // Two kinds of failure are told apart: text that does not have the form of a number gives 59,
    // while a quoted value or one too large for the type, such as 1e400, gives 64.
    const std::vector<Bad> bad = {{"abc", 59, "list-directed I/O syntax error"},
                                  {"0.1.2", 59, "list-directed I/O syntax error"},
                                  {"'0.5'", 64, "input conversion error"},
                                  {"1e400", 64, "input conversion error"}};
    for (const auto &b : bad) {
        SCOPED_TRACE(b.text);
        auto r = run_tool(dir, "job.out\n" + b.text + "\n\n");
        EXPECT_EQ(r.exit_code, b.number);
        const auto err = split_lines(r.err);
        ASSERT_FALSE(err.empty());
        // The comparison stops at "/proc/", because what follows depends on the process.
        const std::string want = "forrtl: severe (" + std::to_string(b.number) + "): " + b.message +
                                 ", unit -4, file /proc/";
        EXPECT_EQ(err[0].substr(0, want.size()), want) << r.err;
        EXPECT_EQ(r.out, head() + threshold_prompt());
        // The cases share a directory, so this holds only because none of them gets as far as
        // opening the output.
        EXPECT_FALSE(dir.exists("new.out"));
    }
}

// The pair read needs an integer, a text and an integer; a line that cannot give them
// ends the process with a report on the internal unit.
TEST(Tool, PairReadFailures) {
    struct Bad {
        const char *name;
        // Its coefficient must be readable and reach the threshold, otherwise the line would end
        // the block and its indices would never be read.
        std::string line;
        int number;
        const char *message;
    };
    // In the third case the blanks put 0.70000 exactly at character 18, so the coefficient is
    // read, but the text before it holds only the index 12 and gives 24. Capital spin letters are
    // blanked before the read; the lower-case ones stay and spoil the number.
    const std::vector<Bad> bad = {
        {"lower-case letters are not blanked", "      12a -> 15a        0.70000", 59,
         "list-directed I/O syntax error"},
        {"a sign after a digit in an index", "      12 -> 1-5         0.70000", 64,
         "input conversion error"},
        {"the text runs out before the second index", "      12         0.70000", 24,
         "end-of-file during read"},
        {"a bad character in an index", "      12: -> 15         0.70000", 59,
         "list-directed I/O syntax error"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.name);
        e2e::TempDir dir;
        // Only one coefficient line stands in the block, so the failure cannot come from another
        // one.
        dir.write("job.out", input_file({H1, b.line, ""}));
        auto r = run_tool(dir, "job.out\n0.1\n\n");
        EXPECT_EQ(r.exit_code, b.number);
        const auto err = split_lines(r.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0], "forrtl: severe (" + std::to_string(b.number) + "): " + b.message +
                              ", unit -5, file Internal List-Directed Read");
        // The line was kept before its pair was read.
        EXPECT_EQ(dir.read("new.out"), H1 + "\n " + b.line + "\n");
        // The run stops before the block is closed, so the file exists but holds no record.
        EXPECT_EQ(dir.read("largest_pair.txt"), "");
    }
}

// A name is at most 200 characters. A longer line at the path prompt
// (trailing blanks aside) opens nothing, even when its first 200 characters
// name a file: the run ends with 43 and a line that gives the length.
TEST(Tool, PathLimitOf200Characters) {
    e2e::TempDir dir;
    const std::string dirname = real_dir(dir);
    // A name of exactly the greatest length allowed, made from one letter so that the length is
    // the only thing tested.
    const std::string name(200, 'p');
    // This file really exists, so if the name of 211 characters were cut to 200 the run would open
    // it and succeed.
    dir.write(name, input_file({H1, "      11 -> 13         0.70642", ""}));
    dir.write("job.out", input_file({H2, "      12 -> 14         0.50000", ""}));
    // Three blanks, the seven characters of job.out and 190 more blanks fill the first 200, then
    // "tail" makes 204. Cut at the limit the line would name job.out, which exists.
    const std::string padded = "   job.out" + std::string(190, ' ') + "tail";
    const struct {
        const char *what;
        std::string typed;
        // The count expected in the message. It runs from the start of the typed line and includes
        // leading blanks, but leaves out trailing ones; 4096 is where the tool stops counting.
        size_t length; // 0: the name fits and the file is read
    } cases[] = {
        {"exactly 200", name, 0},
        {"blanks after it", "job.out" + std::string(300, ' '), 0},
        {"a name of 211", name + "ignored.out", 211},
        {"blanks around a name, text after them", padded, 204},
        {"longer than the line read", std::string(5000, 'q'), 4096},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share a directory, so the results of one that succeeded must go before a
        // failing case checks that nothing was written.
        std::remove((dir.path() + "/largest_pair.txt").c_str());
        std::remove((dir.path() + "/new.out").c_str());
        const auto r = run_tool(dir, c.typed + "\n0.1\n\n");
        if (c.length == 0) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            // It is enough that a record was written, since that needs the file to have been
            // opened and read.
            EXPECT_NE(dir.read("largest_pair.txt"), "");
            continue;
        }
        EXPECT_EQ(r.exit_code, 43) << r.err;
        // With 5000 characters typed the message can give only a lower bound, so it adds "or
        // more".
        const std::string count =
            std::to_string(c.length) + (c.length == 4096 ? " characters or more" : " characters");
        // A search for the text at position 0 only: the error output has to begin with it, and
        // what follows is left open.
        EXPECT_EQ(r.err.rfind("forrtl: the name typed has " + count +
                                  ", more than the 200 a name may have; nothing is opened\n"
                                  "forrtl: severe (43): file name specification error, unit 10, "
                                  "file ",
                              0),
                  0u)
            << r.err;
        // For the line of 5000 characters the full name is not compared.
        if (c.length < 4096) {
            // The report gives the name without the blanks around it, although the leading ones
            // count towards the length; for the padded case it starts with "job.out".
            size_t b = c.typed.find_first_not_of(' ');
            size_t e = c.typed.find_last_not_of(' ');
            EXPECT_NE(r.err.find(", file " + dirname + "/" + c.typed.substr(b, e - b + 1) + "\n"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(r.out, head()) << "the threshold must not be asked for";
        EXPECT_FALSE(dir.exists("new.out"));
        EXPECT_FALSE(dir.exists("largest_pair.txt"));
    }
}

// The first input has two states and the second only one, so an old record left behind by writing
// over the start of the file would show.
TEST(Tool, SecondRunReplacesBothFiles) {
    e2e::TempDir dir;
    dir.write("a.out", input_file({H1, "      11 -> 13         0.70642", "", H2,
                                   "      11 -> 14         0.50000", ""}));
    dir.write("b.out", input_file({H3, "      12 -> 15         0.40000", ""}));
    auto r = run_tool(dir, "a.out\n0.1\n\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Makes sure that there is a second record to lose before the next run.
    ASSERT_EQ(split_lines(dir.read("largest_pair.txt")).size(), 2u);
    r = run_tool(dir, "b.out\n0.1\n\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.read("new.out"), H3 + "\n       12 -> 15         0.40000\n \n");
    EXPECT_EQ(dir.read("largest_pair.txt"), "       1      12      15   0.40000\n");
}

// The last prompt takes a whole line of any content and does not read it as a value; further input
// is ignored without an error.
TEST(Tool, TextBeforeTheFinalEnterIsDiscarded) {
    e2e::TempDir dir;
    dir.write("job.out", input_file({H1, "      11 -> 13         0.70642", ""}));
    auto r = run_tool(dir, "job.out\n0.1\nthank you, bye 1 2 3\nmore lines nobody reads\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              head() + threshold_prompt() + H1 + "\n       11 -> 13         0.70642\n \n" + tail());
}

// The input must be readable and only the output directory closed to writing, so the failure comes
// when new.out is created and not when the input is opened.
TEST(Tool, UnwritableWorkingDirectory) {
    // new.out cannot be created: the OPEN of unit 11 names it by its absolute
    // path. Root ignores permissions, so the tool then runs as nobody.
    std::string missing;
    // The user is looked up only when running as root; the helper gives back a reason when the
    // switch to that user is not possible, and the test is then skipped.
    if (geteuid() == 0 &&
        !(missing = e2e::missing_user(testsupport::kNobody, testsupport::kNobody)).empty())
        GTEST_SKIP() << missing;
    e2e::TempDir dir;
    // Other users must be able to pass through this directory to reach the input and the
    // subdirectory.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    dir.write("job.out", input_file({H1, "      11 -> 13         0.70642", ""}));
    const std::string ro = dir.file("ro");
    // Readable and searchable but not writable for anyone, so it can be the working directory
    // while no file can be made in it.
    ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
    e2e::RunOptions o;
    o.cwd = ro;
    // The input lies outside the working directory, so its full path is typed.
    o.input = dir.file("job.out") + "\n0.1\n\n";
    // Without root rights the ids stay as they are, since the directory mode is then enough to
    // refuse the write.
    if (geteuid() == 0) o.uid = o.gid = testsupport::kNobody;
    auto r = e2e::run(o);
    EXPECT_EQ(r.exit_code, 9) << r.err;
    const auto err = split_lines(r.err);
    ASSERT_GE(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], "forrtl: Permission denied");
    EXPECT_EQ(err[1], "forrtl: severe (9): permission to access file denied, unit 11, file " +
                          real_dir(dir) + "/ro/new.out");
    // Both questions have been answered by the time the output is opened, but no part of the
    // listing has been shown.
    EXPECT_EQ(r.out, head() + threshold_prompt());
}

// ---------------------------------------------------------------------------
// Realistic files: the committed samples and fresh ones from the generator.

std::string repo_root() {
    std::string f = __FILE__; // .../tests/e2e/test_tool.cpp
    // Goes up from the file name through e2e and tests to the directory that holds examples and
    // scripts.
    for (int i = 0; i < 3; ++i)
        f = f.substr(0, f.rfind('/'));
    return f;
}

// A word for the shell, whatever the path holds (the clone may lie under a
// directory with blanks in its name).
std::string quoted(const std::string &s) {
    // Inside single quotes the shell changes nothing, so only a single quote needs care: the word
    // is closed, an escaped quote is added and the word is opened again. The name a'b becomes
    // 'a'\''b'.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The search goes on one character after each hit, so overlapping matches would count too; the
// header text used here cannot overlap itself.
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Every state gets a pair record; the console is new.out between the prompts
// and the closing texts; no unoccupied index is left at 0 by an index that
// touches its arrow. The tool reads a copy by a short name: the path typed
// at the prompt counts only up to 200 characters, and the clone may lie deeper.
void check_realistic_run(const std::string &input, const std::string &threshold) {
    e2e::TempDir dir;
    const std::string text = e2e::read_file(input);
    dir.write("job.out", text);
    auto r = run_tool(dir, "job.out\n" + threshold + "\n\n");
    // Leaves only this helper; the calling test goes on with its next input.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string new_out = dir.read("new.out");
    EXPECT_EQ(r.out, head() + threshold_prompt() + new_out + tail());
    const auto pairs = split_lines(dir.read("largest_pair.txt"));
    // The number of records is compared with the headers in the whole input, so the input must not
    // hold the header text outside the section or on a line the tool passes over.
    EXPECT_EQ(pairs.size(), count(text, " Excited State"));
    EXPECT_EQ(count(new_out, " Excited State"), pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(pairs[i]);
        // 34 is 8 + 8 + 8 + 10, the widths of the record. The slices below rely on it, and a line
        // too short would make substr throw.
        ASSERT_EQ(pairs[i].size(), 34u);
        // Records are numbered from 1 without gaps, in the order of the states.
        EXPECT_EQ(std::stoi(pairs[i].substr(0, 8)), static_cast<int>(i + 1));
        // Columns 17 to 24 hold the unoccupied index and columns 9 to 16 the occupied one. An
        // index left at 0 fails here, because it cannot be larger than the other.
        EXPECT_GT(std::stoi(pairs[i].substr(16, 8)), std::stoi(pairs[i].substr(8, 8)));
        // A zero coefficient would mean that no pair was found for the state and the indices came
        // from an earlier one.
        EXPECT_NE(pairs[i].substr(24), "   0.00000");
    }
}

TEST(ToolSamples, CommittedSamples) {
    {
        SCOPED_TRACE("sample.out");
        check_realistic_run(repo_root() + "/examples/sample.out", "0.3");
        // The helper checks only the form of the records, so a second run compares the actual
        // pairs. In state 2 the line with -0.52026 wins over 0.33173 and 0.32814 by its absolute
        // value.
        e2e::TempDir dir;
        dir.write("sample.out", e2e::read_file(repo_root() + "/examples/sample.out"));
        auto r = run_tool(dir, "sample.out\n0.3\n\n");
        EXPECT_EQ(dir.read("largest_pair.txt"), "       1      97     101   0.64744\n"
                                                "       2      96     101  -0.52026\n"
                                                "       3      97      98   0.60378\n"
                                                "       4      96     101  -0.54448\n");
    }
    {
        SCOPED_TRACE("sample_open_shell.out");
        check_realistic_run(repo_root() + "/examples/sample_open_shell.out", "0.1");
    }
}

// The fixed seeds make each call of the generator repeatable, and the runs vary the number of
// states, the spin type and the threshold.
TEST(ToolSamples, GeneratedFiles) {
    // The shell's exit status tells whether the interpreter starts; without it the test is
    // skipped, not failed.
    if (system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not available";
    e2e::TempDir gen;
    const std::string script = repo_root() + "/scripts/gen_excited.py";
    // Seeds 27 and 29 give frontier orbitals above 100, so the largest pairs
    // have unoccupied indices that touch the arrow.
    const struct {
        const char *args;
        // Typed at the prompt as it stands here; smaller values let more lines through.
        const char *threshold;
    } runs[] = {{"--states 40 --seed 21", "0.1"},
                {"--states 25 --seed 27 --open-shell", "0.05"},
                {"--states 10 --seed 29 --iop 5 --lines 400", "0.01"},
                {"--realistic --size-mb 1 --seed 3", "0.1"},
                {"--realistic --size-mb 1 --seed 8 --open-shell", "0.1"}};
    for (const auto &g : runs) {
        SCOPED_TRACE(g.args);
        // The same file is written again for each run, which works because it is checked before
        // the next round begins.
        const std::string out = gen.file("gen.out");
        // A generator that fails stops the test, since the file could be missing or left from the
        // round before.
        ASSERT_EQ(
            system(("python3 " + quoted(script) + " " + g.args + " -o " + quoted(out)).c_str()), 0);
        check_realistic_run(out, g.threshold);
    }
}

// ---------------------------------------------------------------------------
// On a real terminal, where the machine can open one.

class ToolTerminal : public ::testing::Test {
  protected:
    // A skip in this step also keeps the test body from running, so the tests need no check of
    // their own.
    void SetUp() override {
        const std::string missing = e2e::missing_pty();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
};

// The terminal turns each line feed the tool prints into CR LF, so the expected console texts have
// to be changed the same way before they are compared.
std::string crlf(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Goes through the prompts one at a time and shows that each text is on the screen before the tool
// waits, which a pipe with all answers ready cannot show.
TEST_F(ToolTerminal, DialogueAsTyped) {
    e2e::TempDir dir;
    dir.write("job.out", input_file({H1, "      11 -> 13         0.70642",
                                     "      10 -> 13        -0.09876", ""}));
    e2e::RunOptions o;
    o.cwd = dir.path();
    e2e::PtySession t(o);
    // Stops here if the text does not come, because the answers below would then be typed at the
    // wrong prompt.
    ASSERT_TRUE(t.expect(crlf(head()))) << t.screen();
    // Nothing more comes until the path is typed: the tool is waiting in its read.
    EXPECT_EQ(t.drain(300), "");
    t.send("job.out\r");
    // The terminal echoes the typed name and the ENTER, so both stand on the screen ahead of the
    // next prompt.
    ASSERT_TRUE(t.expect("job.out\r\n" + crlf(threshold_prompt()))) << t.screen();
    EXPECT_EQ(t.drain(300), "");
    // A typing slip corrected with the erase key, as the terminal allows.
    t.send("0.5\x7f"
           "1\r");
    const std::string block = H1 + "\n       11 -> 13         0.70642\n \n";
    ASSERT_TRUE(t.expect(crlf(block + tail()))) << t.screen();
    // The tool must still be waiting for the final ENTER, with nothing more printed.
    EXPECT_EQ(t.drain(300), "");
    t.send("\r");
    ASSERT_TRUE(t.wait());
    EXPECT_EQ(t.exit_code(), 0) << t.screen();
    // The file holds plain line feeds; the CR LF pairs belong to the screen alone.
    EXPECT_EQ(dir.read("new.out"), block);
    EXPECT_EQ(dir.read("largest_pair.txt"), "       1      11      13   0.70642\n");
}

// The terminal turns this key into an interrupt signal. The tool reports it and leaves by itself
// with 1, so the session must show an exit code and no signal as the cause of death.
TEST_F(ToolTerminal, CtrlCAtThePathPrompt) {
    e2e::TempDir dir;
    e2e::RunOptions o;
    o.cwd = dir.path();
    e2e::PtySession t(o);
    ASSERT_TRUE(t.expect(crlf(head()))) << t.screen();
    t.send("\x03");
    ASSERT_TRUE(t.expect("forrtl: error (69): process interrupted (SIGINT)")) << t.screen();
    ASSERT_TRUE(t.wait());
    EXPECT_EQ(t.exit_code(), 1) << t.screen();
    EXPECT_EQ(t.term_signal(), 0);
}

// On an empty line this key makes the waiting read return the end of the file. The report has the
// same number as on a pipe, but names the terminal device instead of a path under /proc.
TEST_F(ToolTerminal, CtrlDAtThePathPromptNamesTheTerminal) {
    e2e::TempDir dir;
    e2e::RunOptions o;
    o.cwd = dir.path();
    e2e::PtySession t(o);
    ASSERT_TRUE(t.expect(crlf(head()))) << t.screen();
    t.send("\x04");
    ASSERT_TRUE(t.expect("forrtl: severe (24): end-of-file during read, unit -4, file " +
                         t.slave_name() + "\r\n"))
        << t.screen();
    ASSERT_TRUE(t.wait());
    EXPECT_EQ(t.exit_code(), 24);
}

} // namespace
