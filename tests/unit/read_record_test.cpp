// The read record, the error object and the consensus.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "settings/Read.h"

namespace {

TEST(Consensus, LetterOfEachRow) {
    struct Case { std::array<double, 4> row; char letter; };
    const double third = 1.0 / 3.0;
    // Four equal values give n, even when all are 0. Any other tie for the largest goes to the
    // earlier letter in the order a, c, g, t: 0.4 for both a and t gives a.
    const Case cases[] = {
        {{0.25, 0.25, 0.25, 0.25}, 'n'}, {{0, 0, 0, 0}, 'n'},         {{0.4, 0.4, 0.1, 0.1}, 'a'},
        {{0.1, 0.4, 0.4, 0.1}, 'c'},     {{0.1, 0.1, 0.4, 0.4}, 'g'}, {{0.4, 0.1, 0.1, 0.4}, 'a'},
        {{0, third, third, third}, 'c'}, {{0.3, 0.3, 0.3, 0.1}, 'a'}, {{0.1, 0.3, 0.3, 0.3}, 'c'},
        {{0, 0, 0, 1}, 't'},
    };
    std::vector<std::array<double, 4>> rows;
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_EQ(consensus_letter(c.row[0], c.row[1], c.row[2], c.row[3]), c.letter);
        rows.push_back(c.row);
        expected += c.letter;
    }
    EXPECT_EQ(consensus_of_rows(rows), expected);
}

TEST(Consensus, EmptyReadHasEmptyConsensus) {
    Read read;
    EXPECT_EQ(consensus_of_read(read), "");
    EXPECT_EQ(consensus_of_rows({}), "");
    read.set_rows({{0.1f, 0.7f, 0.1f, 0.1f}, {0.25f, 0.25f, 0.25f, 0.25f}});
    EXPECT_EQ(read.length, 2u);
    EXPECT_EQ(consensus_of_read(read), "cn");
}

// The read's consensus, four rows at a time, against the row rule on rows
// full of ties, equal rows, zeros, NaN and a length cut below the rows.
TEST(Consensus, OfAReadAgreesWithTheRowRule) {
    // The fixed seed repeats the same rows in each run, so a failing round can be found again by
    // its number.
    std::mt19937 random(5);
    const float values[] = {0.0f, 0.1f, 0.25f, 0.4f, 0.4f, 1.0f, std::numeric_limits<float>::quiet_NaN()};
    // The text starts filled and is reused in all rounds, which shows that the call replaces old
    // contents and does not append.
    std::string out = "left over";
    for (int round = 0; round < 2000; ++round) {
        // Zero to 13 rows cover up to three full groups of four with each possible remainder.
        std::vector<BaseRow> rows(random() % 14);
        for (BaseRow& row : rows) {
            if (random() % 5 == 0) {
                // Taking the index modulo 6 leaves out the NaN at the end of the list, so these
                // rows hold four equal numbers.
                row.fill(values[random() % 6]);
                continue;
            }
            for (float& v : row) v = values[random() % 7];
        }
        Read read;
        read.set_rows(rows);
        // The test for rows comes first because a remainder by 0 is undefined. The new length is
        // below the row count, so the loop below must stop at length, not at the last row.
        if (!rows.empty() && random() % 4 == 0) read.length = static_cast<uint32_t>(random() % rows.size());
        std::string expected;
        for (uint32_t i = 0; i < read.length; ++i) expected += consensus_letter(rows[i][0], rows[i][1], rows[i][2], rows[i][3]);
        consensus_of_read(read, out);
        ASSERT_EQ(out, expected) << "round " << round;
        ASSERT_EQ(consensus_of_read(read), expected) << "round " << round;
    }
}

TEST(ExceptionObject, Messages) {
    EXPECT_EQ(Exception("Could not determine sequence file type").message, "Could not determine sequence file type");
    EXPECT_EQ(Exception("").message, "");
    // With a file and line the message gains the prefix !!file:line and a space; the forms above
    // keep the text unchanged.
    EXPECT_EQ(Exception("Invalid File", "src/SeqReader", 184).message, "!!src/SeqReader:184 Invalid File");
}

}  // namespace
