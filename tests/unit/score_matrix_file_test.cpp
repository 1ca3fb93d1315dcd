// The score-matrix file: formats, failures and the table text.
#include <gtest/gtest.h>

#include "settings/ScoreMatrixFile.h"
#include "TestSupport.h"

namespace {

using test_support::write_file;

// The text of error starts with "Exception: " or "text: ", so a test checks which of the two
// thrown types arrived as well as its message. After a failed read ok keeps its initial false.
struct ReadOutcome {
    bool ok = false;
    std::string error;   // message of the failure
    std::string output;  // what went to standard output
};

// Restores the defaults before the read, so every call starts from the same table. The rows that
// readPWM stores stay in the globals, where the caller checks them with row().
ReadOutcome read_score_file(const std::string& text, bool setAdjust = true) {
    test_support::talvor_defaults();
    const std::string path = write_file("score_matrix.txt", text);
    ReadOutcome outcome;
    // Both handlers fall through to GetCapturedStdout below. The capture has to be closed on
    // failure too, because googletest allows only one stdout capture at a time.
    testing::internal::CaptureStdout();
    try {
        readPWM(path.c_str(), setAdjust);
        outcome.ok = true;
    } catch (const Exception& e) {
        outcome.error = "Exception: " + e.message;
    } catch (const std::string& text) {
        outcome.error = "text: " + text;
    }
    outcome.output = testing::internal::GetCapturedStdout();
    return outcome;
}

// Returns a copy as an array, so that EXPECT_EQ compares four values and not two pointers. The
// cast keeps a char with its high bit set from becoming a negative index.
std::array<float, 4> row(char letter) {
    const float* r = gALIGN_SCORES[static_cast<unsigned char>(letter)];
    return {r[0], r[1], r[2], r[3]};
}

TEST(ScoreMatrixFile, PlainRowsReplaceLowerCaseRows) {
    const ReadOutcome o = read_score_file("1 2 3 4\n5 6 7 8\n9 10 11 12\n13 14 15 16\n0.5 0.5 0.5 0.5\n");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.output, "Count: 5\tNum lines: 5\n");
    EXPECT_EQ(row('a'), (std::array<float, 4>{1, 2, 3, 4}));
    // Rows are assigned in the order a, c, g, t, n, so the fourth line, 13 to 16, lands in 't'.
    EXPECT_EQ(row('t'), (std::array<float, 4>{13, 14, 15, 16}));
    EXPECT_EQ(row('n'), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.5f}));
    // The upper-case row still holds its default scores after a successful read.
    EXPECT_EQ(row('A'), (std::array<float, 4>{0.75f, -0.75f, -0.5f, -0.75f}));
    EXPECT_EQ(gADJUST, 1.0f);
}

// The third labelled line starts with x, yet its scores are expected in 'g': the label is skipped,
// not looked up.
TEST(ScoreMatrixFile, HeaderMakesRowsLabelledByPositionAlone) {
    const ReadOutcome o =
        read_score_file("A\tC\tG\tT\na 3 -1 -1 -1\nc -1 3 -1 -1\nx -1 -1 3 -1\nt -1 -1 -1 3\nn 0 0 0 0\n");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(row('a'), (std::array<float, 4>{3, -1, -1, -1}));
    EXPECT_EQ(row('g'), (std::array<float, 4>{-1, -1, 3, -1}));
    EXPECT_EQ(row('n'), (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(ScoreMatrixFile, FailuresLeaveTheTableAlone) {
    struct Case { const char* name; std::string text; std::string error; };
    // The 120 digits exceed the line limit. After a bare row such a line ends the reading as "Not
    // enough lines"; after a header it is reported, cut to its first 99 characters.
    const std::string tooLong(120, '1');
    const std::vector<Case> cases = {
        {"labels without header", "a 3 -1 -1 -1\nc -1 3 -1 -1\n", "text: Error in Score File: a 3 -1 -1 -1"},
        {"header and four rows", "A C G T\na 1 1 1 1\nc 1 1 1 1\ng 1 1 1 1\nt 1 1 1 1\n",
         "Exception: Error in Score File:  Not enough lines"},
        {"empty file", "", "Exception: Error in Score File:  Not enough lines"},
        {"only a header", "A C G T\n", "text: Error in Score File: "},
        {"line too long before the fifth row", "1 1 1 1\n" + tooLong + "\n",
         "Exception: Error in Score File:  Not enough lines"},
        {"too long line after a header, read unchecked", "A C G T\n" + tooLong + "\n",
         "text: Error in Score File: " + std::string(99, '1')},
        {"three numbers", "1 2 3\n", "text: Error in Score File: 1 2 3"},
        {"nan", "1 1 1 1\n1 nan 1 1\n", "text: Error in Score File: 1 nan 1 1"},
        {"inf after a header", "A C G T\na 1 1 1 -inf\n", "text: Error in Score File: a 1 1 1 -inf"},
        {"beyond the float range", "1 1 1 1\n1 1 1 1\n1e39 1 1 1\n", "text: Error in Score File: 1e39 1 1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadOutcome o = read_score_file(c.text);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, c.error);
        // This holds even where earlier lines were valid: in the nan case "1 1 1 1" comes first,
        // but 'a' keeps its defaults.
        EXPECT_EQ(row('a'), (std::array<float, 4>{0.75f, -0.75f, -0.5f, -0.75f}));
        // Unlike the table, the adjustment has already moved from 0.25 to 1 when the read fails.
        EXPECT_EQ(gADJUST, 1.0f);
    }
}

// A file that cannot be opened gives the same Exception as an empty one.
TEST(ScoreMatrixFile, MissingFileIsNotEnoughLines) {
    test_support::talvor_defaults();
    try {
        readPWM("no/such/score/file");
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, "Error in Score File:  Not enough lines");
    }
}

// Five rows complete the table, so text that would be an error earlier no longer matters.
TEST(ScoreMatrixFile, SixthAndLaterLinesAreIgnored) {
    const ReadOutcome o = read_score_file("1 1 1 1\n2 2 2 2\n3 3 3 3\n4 4 4 4\n5 5 5 5\ngarbage\nmore garbage\n");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(row('n'), (std::array<float, 4>{5, 5, 5, 5}));
}

// The header takes up no row: the bare line fills 'a', and the first line after the header goes on
// with 'c'.
TEST(ScoreMatrixFile, HeaderMayFollowBareRows) {
    const ReadOutcome o = read_score_file("1 1 1 1\nA C G T\nc 2 2 2 2\ng 3 3 3 3\nt 4 4 4 4\nn 5 5 5 5\n");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(row('c'), (std::array<float, 4>{2, 2, 2, 2}));
}

// With setAdjust false, gADJUST keeps the default 0.25 that the other reads replace by 1.
TEST(ScoreMatrixFile, BrevaneKeepsTheAdjustment) {
    const ReadOutcome o = read_score_file("1 1 1 1\n2 2 2 2\n3 3 3 3\n4 4 4 4\n5 5 5 5\n", false);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(gADJUST, 0.25f);
}

TEST(ScoreMatrixFile, VerboseEchoesLines) {
    test_support::talvor_defaults();
    // Set between the defaults and the read, a point that read_score_file does not expose.
    gVERBOSE = 2;
    const std::string path = write_file("score_matrix_verbose.txt", "A C G T\na 1 1 1 1\nc 1 1 1 1\ng 1 1 1 1\nt 1 1 1 1\nn 1 1 1 1\n");
    testing::internal::CaptureStdout();
    readPWM(path.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    // The 40 characters are the header echo (22), the first row echo (16) and the "Li" of the next
    // one, each count including its line break.
    EXPECT_EQ(out.substr(0, 40), "Matched here: A C G T\nLine: a 1 1 1 1\nLi");
}

// The -0.5 cells are the pairs A-G and C-T; every other mismatch, and the whole N row, prints
// -0.75.
TEST(ScoreMatrixFile, TableTextOfDefaultRows) {
    test_support::talvor_defaults();
    EXPECT_EQ(PWMtoString(),
              "\t\tA\tC\tG\tT\n"
              "\tA\t0.75\t-0.75\t-0.5\t-0.75\n"
              "\tC\t-0.75\t0.75\t-0.75\t-0.5\n"
              "\tG\t-0.5\t-0.75\t0.75\t-0.75\n"
              "\tT\t-0.75\t-0.5\t-0.75\t0.75\n"
              "\tN\t-0.75\t-0.75\t-0.75\t-0.75\n");
    EXPECT_EQ(getPWM(), PWMtoString());
}

}  // namespace
