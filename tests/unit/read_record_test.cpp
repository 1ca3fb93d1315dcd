// The read record, the error object and the consensus.
#include <gtest/gtest.h>

#include "Read.h"

namespace {

TEST(Consensus, LetterOfEachRow) {
    struct Case { std::array<double, 4> row; char letter; };
    const double third = 1.0 / 3.0;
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

TEST(ExceptionObject, Messages) {
    EXPECT_EQ(Exception("Could not determine sequence file type").message, "Could not determine sequence file type");
    EXPECT_EQ(Exception("").message, "");
    EXPECT_EQ(Exception("Invalid File", "src/SeqReader", 184).message, "!!src/SeqReader:184 Invalid File");
}

}  // namespace
