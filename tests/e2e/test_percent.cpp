// End-to-end tests of the contribution percentages (TARVEX_PERCENT): the
// figures on the kept lines, the sums line of each block, the switch in its
// spellings, and the plain listing left byte for byte as it was.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace {

// State blocks in the inputs stand directly below this line, because the tool looks for states
// only after it.
const std::string kMarker = " Excitation energies and oscillator strengths:";
const std::string H1 =
    " Excited State   1:      Singlet-A      4.1234 eV  300.68 nm  f=0.0123  <S**2>=0.000";
const std::string H2 =
    " Excited State   2:      Doublet-B      2.5124 eV  493.50 nm  f=0.4852  <S**2>=0.822";

// Each line gets its own line feed, the last one too, so an expected listing made here ends the
// way the written file does; an empty list gives an empty text.
std::string join(const std::vector<std::string> &lines) {
    std::string s;
    for (const auto &l : lines)
        s += l + "\n";
    return s;
}

// The marker comes directly before the given lines, so a case lists only its state blocks, with an
// empty string where a blank line must close one.
std::string input_file(const std::vector<std::string> &lines) {
    std::vector<std::string> all = {" Synthetic job for the tests", "", kMarker};
    all.insert(all.end(), lines.begin(), lines.end());
    return join(all);
}

std::string repo_root() {
    std::string f = __FILE__; // .../tests/e2e/test_percent.cpp
    // Each pass cuts the last path component: the file name, then e2e, then tests. The path the
    // compiler was given must hold at least three slashes, since without a slash rfind gives npos
    // and substr returns the text unchanged.
    for (int i = 0; i < 3; ++i)
        f = f.substr(0, f.rfind('/'));
    return f;
}

// An empty text stands for a file that was not written as well as for one written empty; tests
// that care check the exit code first.
struct Outputs {
    e2e::RunResult r;
    std::string new_out, pairs;
};

// One run on `input` with the threshold; `percent` is the value of
// TARVEX_PERCENT, or null for a run without the variable.
Outputs run_on(const std::string &input, const std::string &threshold, const char *percent) {
    // Each run has a directory of its own, so nothing is left over from an earlier run. It lasts
    // only as long as this function, so both files have to be read into the result before
    // returning.
    e2e::TempDir dir;
    dir.write("job.out", input);
    e2e::RunOptions o;
    o.cwd = dir.path();
    // Three answers in the order of the prompts: the file name, the threshold, and an empty line
    // for the final ENTER.
    o.input = "job.out\n" + threshold + "\n\n";
    // A null pointer leaves the variable out of the added environment, while an empty string sets
    // it to an empty value; SwitchSpellings needs both.
    if (percent) o.env.emplace_back("TARVEX_PERCENT", percent);
    Outputs out{e2e::run(o), "", ""};
    if (dir.exists("new.out")) out.new_out = dir.read("new.out");
    if (dir.exists("largest_pair.txt")) out.pairs = dir.read("largest_pair.txt");
    return out;
}

// The console shows new.out between the threshold prompt and "Done!".
void expect_console_holds(const Outputs &o) {
    const std::string prompt = "e.g. 0.1\n";
    const size_t from = o.r.out.find(prompt);
    const size_t to = o.r.out.find(" Done!");
    // These two checks leave the function before npos gets into the arithmetic below. They end
    // only this helper, so the calling test goes on.
    ASSERT_NE(from, std::string::npos) << o.r.out;
    ASSERT_NE(to, std::string::npos) << o.r.out;
    // The slice starts after the prompt's line feed and stops before the blank that leads the
    // closing text, so one character too many on the console is enough to fail.
    EXPECT_EQ(o.r.out.substr(from + prompt.size(), to - from - prompt.size()), o.new_out);
}

// A listing with the percentages taken out again: the figure and its three
// blanks cut from every line that ends in "%", the sums lines dropped.
std::string without_percentages(const std::string &text) {
    std::string out;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        // A last line without a line feed runs to the end of the text; p then moves past the size
        // and the loop stops.
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(p, e - p);
        p = e + 1;
        if (line.rfind(" kept ", 0) == 0) continue;
        // Nine characters are three blanks, a figure five wide and the percent sign: "0.68000
        // 92.5%" becomes "0.68000". A row of five asterisks has the same width, so it is cut as
        // well.
        if (!line.empty() && line.back() == '%' && line.size() >= 9) line.resize(line.size() - 9);
        out += line + "\n";
    }
    return out;
}

// The expected figures are c squared times 200 for a closed shell or 100 for an open one, with a
// minus sign for a "<-" line. So 0.68000 gives 92.48, shown as 92.5, and 0.12000 backwards gives
// -2.88, shown as -2.9.
struct PercentCase {
    const char *name;
    std::string threshold;
    std::vector<std::string> lines; // after the marker line
    // Holds the lines without their line feeds; the sums line stands between a state's last kept
    // line and the " " line that closes the block.
    std::vector<std::string> new_out;
};

// Each case with the switch on: new.out exactly, the console showing the
// same, and largest_pair.txt exactly as without the switch.
TEST(Percent, FigureCases) {
    // In the first case the kept sum is 92.48 + 4.50 - 2.88 = 94.10; the two dropped lines add
    // 1.95 and -0.50, so 95.55 is listed, shown as 95.6. The note depends on the listed sum, so
    // 94.1 kept brings none. It also goes by the rounded figure: 0.68903 gives 94.952, shown as
    // 95.0, without a note. In the asterisk case 2.23600 gives 999.94, which still fits, but
    // 2.23604 gives 999.97, which rounds to 1000.0 and is six characters wide.
    const std::vector<PercentCase> cases = {
        {"closed shell: 200 c^2, a de-excitation negative, sums over kept and listed lines",
         "0.1",
         {H1, "      11 -> 13         0.68000", "      10 -> 13        -0.09876",
          "      11 -> 14        -0.15000", "      11 <- 13         0.12000",
          "      10 <- 14        -0.05000", ""},
         {H1, "       11 -> 13         0.68000    92.5%",
          "       11 -> 14        -0.15000     4.5%", "       11 <- 13         0.12000    -2.9%",
          " kept 94.1 % of 95.6 % listed", " "}},
        {"open shell: 100 c^2 when the first line carries A or B",
         "0.1",
         {H2, "     119A ->121A       -0.51155", "      75B ->123B        0.00917",
          "     119B <-123B        0.46136", "     118B ->121B        0.20000", ""},
         {H2, "      119A ->121A       -0.51155    26.2%",
          "      119B <-123B        0.46136   -21.3%", "      118B ->121B        0.20000     4.0%",
          " kept 8.9 % of 8.9 % listed; rerun with a larger IOp(9/40=N) for the rest", " "}},
        {"the first line decides the state, the next lines follow it",
         "0.1",
         {H1, "      11 -> 13         0.50000", "      12A -> 14A       0.50000", "", H2,
          "       5A ->  6A        0.70711", "       5 ->  6         0.70711", ""},
         {H1, "       11 -> 13         0.50000    50.0%",
          "       12A -> 14A       0.50000    50.0%", " kept 100.0 % of 100.0 % listed", " ", H2,
          "        5A ->  6A        0.70711    50.0%", "        5 ->  6         0.70711    50.0%",
          " kept 100.0 % of 100.0 % listed", " "}},
        {"the note below 95 % as the figure shows it, and for an empty state",
         "0.1",
         {H1, "      11 -> 13         0.68902", "", H1, "      11 -> 13         0.68903", "", H2,
          ""},
         {H1, "       11 -> 13         0.68902    94.9%",
          " kept 94.9 % of 94.9 % listed; rerun with a larger IOp(9/40=N) for the rest", " ", H1,
          "       11 -> 13         0.68903    95.0%", " kept 95.0 % of 95.0 % listed", " ", H2,
          " kept 0.0 % of 0.0 % listed; rerun with a larger IOp(9/40=N) for the rest", " "}},
        {"figures that do not fit five characters show asterisks",
         "0.1",
         {H1, "       1 ->  2         2.23600", "       1 ->  3         2.23604",
          "       1 <-  4         0.80000", "       1 ->  5         Infinity", ""},
         {H1, "        1 ->  2         2.23600   999.9%",
          "        1 ->  3         2.23604   *****%", "        1 <-  4         0.80000   *****%",
          "        1 ->  5         Infinity   *****%", " kept ***** % of ***** % listed", " "}},
        {"a not-a-number line is not kept but makes the listed sum unknown",
         "0.1",
         {H1, "      11 -> 13         0.70711", "      11 -> 14         NaN", ""},
         {H1, "       11 -> 13         0.70711   100.0%", " kept 100.0 % of ***** % listed", " "}},
        {"a negative figure that rounds to zero keeps its sign, zero itself has none",
         "0",
         {H1, "      11 <- 13         0.01000", "      11 <- 14         0.00000", ""},
         {H1, "       11 <- 13         0.01000    -0.0%",
          "       11 <- 14         0.00000     0.0%",
          " kept -0.0 % of -0.0 % listed; rerun with a larger IOp(9/40=N) for the rest", " "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = input_file(c.lines);
        const Outputs on = run_on(input, c.threshold, "1");
        // The same input without the variable is the reference, so the pair file and the stripped
        // listing are compared with real output instead of a second table.
        const Outputs off = run_on(input, c.threshold, nullptr);
        ASSERT_EQ(on.r.exit_code, 0) << on.r.err;
        EXPECT_EQ(on.r.err, "");
        EXPECT_EQ(on.new_out, join(c.new_out));
        expect_console_holds(on);
        EXPECT_EQ(on.pairs, off.pairs);
        // Shows that the switch only adds text: which lines are kept, their order and their
        // coefficients must not change.
        EXPECT_EQ(without_percentages(on.new_out), off.new_out);
    }
}

// On by the rule of every switch: T, t, Y or y first, or digits that are
// not all zeros; any other value, and no variable, is the plain listing.
TEST(Percent, SwitchSpellings) {
    const std::string input =
        input_file({H1, "      11 -> 13         0.70642", "      11 <- 14         0.10000", ""});
    const Outputs plain = run_on(input, "0.1", nullptr);
    ASSERT_EQ(plain.r.exit_code, 0) << plain.r.err;
    // 200 times 0.70642 squared is 99.81 and 200 times 0.1 squared is 2.00, taken off for the
    // reverse arrow, which leaves 97.8. That is not below 95, so no note follows.
    const std::string with = H1 + "\n       11 -> 13         0.70642    99.8%\n" +
                             "       11 <- 14         0.10000    -2.0%\n" +
                             " kept 97.8 % of 97.8 % listed\n \n";
    for (const char *v : {"1", "T", "true", "y", "Yes", "42", "007"}) {
        SCOPED_TRACE(std::string("on: ") + v);
        const Outputs o = run_on(input, "0.1", v);
        EXPECT_EQ(o.r.exit_code, 0) << o.r.err;
        EXPECT_EQ(o.new_out, with);
        EXPECT_EQ(o.pairs, plain.pairs);
    }
    // Starts with y and would count as on by its first letter, yet a value of this length is
    // expected to leave the switch off. The string must outlive the loop below, which holds only a
    // pointer to its characters.
    const std::string too_long(261, 'y');
    for (const char *v : {"", "0", "000", "F", "false", "no", "N", "on", "+1", "1.5", " 1", "1 ",
                          too_long.c_str()}) {
        SCOPED_TRACE(std::string("off: '") + v + "'");
        const Outputs o = run_on(input, "0.1", v);
        EXPECT_EQ(o.r.exit_code, plain.r.exit_code);
        // The console and the error text are compared as well, so a refused value must not even
        // bring a warning.
        EXPECT_EQ(o.r.out, plain.r.out);
        EXPECT_EQ(o.r.err, plain.r.err);
        EXPECT_EQ(o.new_out, plain.new_out);
        EXPECT_EQ(o.pairs, plain.pairs);
    }
}

// The committed examples: without the switch (or with it off) the console
// and both files are byte for byte those the tool wrote before the
// percentages existed (tests/data/plain); with it, the same listing with
// the figures added, and the same largest_pair.txt.
TEST(Percent, ExamplesStayAsTheyWere) {
    // Name and threshold also make up the names of the stored files, as in "sample-0.3.console",
    // so a changed threshold needs new stored files.
    const std::pair<const char *, const char *> examples[] = {{"sample", "0.3"},
                                                              {"sample_open_shell", "0.1"}};
    for (const auto &[name, threshold] : examples) {
        SCOPED_TRACE(name);
        const std::string input = e2e::read_file(repo_root() + "/examples/" + name + ".out");
        const std::string golden =
            repo_root() + "/tests/data/plain/" + name + "-" + threshold + ".";
        // The cast gives the three entries one type; a bare nullptr beside string literals would
        // leave the type of the list undeducible.
        for (const char *off : {static_cast<const char *>(nullptr), "0", "no"}) {
            const Outputs o = run_on(input, threshold, off);
            ASSERT_EQ(o.r.exit_code, 0) << o.r.err;
            EXPECT_EQ(o.r.out, e2e::read_file(golden + "console"));
            EXPECT_EQ(o.new_out, e2e::read_file(golden + "new.out"));
            EXPECT_EQ(o.pairs, e2e::read_file(golden + "largest_pair.txt"));
        }
        const Outputs on = run_on(input, threshold, "yes");
        ASSERT_EQ(on.r.exit_code, 0) << on.r.err;
        expect_console_holds(on);
        // The stored plain listing serves for the run with the switch on too, once the figures and
        // sums lines are taken out.
        EXPECT_EQ(without_percentages(on.new_out), e2e::read_file(golden + "new.out"));
        EXPECT_EQ(on.pairs, e2e::read_file(golden + "largest_pair.txt"));
    }
}

// The README's session with the switch on, figure for figure.
TEST(Percent, ReadmeSession) {
    const Outputs o = run_on(e2e::read_file(repo_root() + "/examples/sample.out"), "0.3", "1");
    ASSERT_EQ(o.r.exit_code, 0) << o.r.err;
    // Belongs to states 1 and 4, whose listed sums of 87.3 and 60.9 are below 95.
    const std::string note = "; rerun with a larger IOp(9/40=N) for the rest";
    // State 3 keeps 25.73 + 72.91 = 98.6 although only 97.9 is listed: lines dropped by the
    // threshold still count in the listed sum, and reverse ones lower it. In state 2 the listed
    // sum passes 100, and it is printed as it is, not capped.
    EXPECT_EQ(
        o.new_out,
        join(
            {" Excited State   1:      Triplet-B3U     3.9282 eV  315.63 nm  f=0.0000  "
             "<S**2>=2.000",
             "       97 ->101         0.64744    83.8%", " kept 83.8 % of 87.3 % listed" + note,
             " ",
             " Excited State   2:      Triplet-A      3.9780 eV  311.68 nm  f=0.0000  <S**2>=2.000",
             "       95 -> 99         0.33173    22.0%", "       96 -> 98         0.32814    21.5%",
             "       96 ->101        -0.52026    54.1%", " kept 97.7 % of 100.1 % listed", " ",
             " Excited State   3:      Singlet-A      4.2201 eV  293.80 nm  f=0.5698  <S**2>=0.000",
             "       95 -> 99         0.35865    25.7%", "       97 -> 98         0.60378    72.9%",
             " kept 98.6 % of 97.9 % listed", " ",
             " Excited State   4:      Singlet-B2     4.5455 eV  272.76 nm  f=0.2635  <S**2>=0.000",
             "       96 ->101        -0.54448    59.3%", " kept 59.3 % of 60.9 % listed" + note,
             " "}));
}

} // namespace
