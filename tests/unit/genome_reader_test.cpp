// The reference file block reader: record name, offsets, overlapping
// blocks, header tails and unusable files.
#include <gtest/gtest.h>

#include <sstream>

#include "genome_test_util.h"
#include "reference/ReferenceReader.h"

using genome_test::Scratch;

namespace {

// Feeds small hand-made files from a scratch folder to Reader and compares blocks, offsets and
// messages with values worked out by hand. use() opens a path and takes the record name, each
// read() fills the caller's buffer from the current offset, and ReadLine and SkipLine move that
// offset so that the next read() starts behind the line. With a block of 16 bytes and a k-mer of 4
// set by the fixture, read() returns 1 for a full block and 0 for a shorter last one. Block texts
// are cut by last_count, which belongs to the latest read() of that reader.
std::string block_text(const std::vector<unsigned char>& buf, const Reader& reader) {
    return std::string(reinterpret_cast<const char*>(buf.data()), reader.last_count);
}

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::talvor_defaults();
        gMER_SIZE = 4;
        gBUFFER_SIZE = 16;
        // The extra byte leaves room for a zero at index last_count even when a block fills all 16
        // bytes. Since the buffer starts as all 'x', a zero found there must have been written by
        // read().
        buf.assign(gBUFFER_SIZE + 1, 'x');
    }
    Scratch dir;
    std::vector<unsigned char> buf;
};

TEST_F(ReaderTest, FirstRecordNameAndOffset) {
    struct Case {
        std::string text;
        std::string name;   // "" + path marker below
        bool path_named;
        uint64_t offset;
    };
    // The offset points at the line feed that ends the header: ">chr1" gives 5, and the carriage
    // return counts as part of the name, so 1 + 15 characters give 16. Without a leading '>' the
    // path becomes the name and the offset stays 0, even if a header follows later.
    const std::vector<Case> cases = {
        {">chr1\nACGT\nACGT\n", "chr1", false, 5},
        {">chr1 some text\r\nACGT\n", "chr1 some text\r", false, 16},
        {">\nACGT\n", "", false, 1},
        {"ACGT\n>chr2\nAC\n", "", true, 0},
        {"", "", true, 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("ref.fa", c.text);
        Reader reader;
        reader.use(path.c_str());
        EXPECT_EQ(reader.GetName(), c.path_named ? path : c.name) << c.text;
        EXPECT_EQ(reader.offset, c.offset) << c.text;
        EXPECT_EQ(reader.GetFileSize(), c.text.size()) << c.text;
        // Holds for the empty file too: use() does not look for the end of the data, read() does.
        EXPECT_FALSE(reader.at_end);
    }
}

TEST_F(ReaderTest, VerboseNamesTheRecord) {
    const std::string path = dir.write("ref.fa", ">chr1\nACGT\n");
    gVERBOSE = 1;
    testing::internal::CaptureStdout();
    // The constructor that takes a path already reads the header and prints, so the capture has to
    // start before it.
    Reader reader(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Reading: chr1\n");
}

TEST_F(ReaderTest, FirstBlockStartsWithTheHeaderLineFeed) {
    const std::string path = dir.write("ref.fa", ">chr1\nACGTAC\n");
    Reader reader;
    reader.use(path.c_str());
    // The offset 5 leaves 8 bytes, fewer than a block, so the first call is already the last.
    EXPECT_EQ(reader.read(buf.data()), 0);
    EXPECT_EQ(block_text(buf, reader), "\nACGTAC\n");
    EXPECT_EQ(buf[reader.last_count], 0);
}

TEST_F(ReaderTest, BlocksOverlapByOneKmer) {
    // 16 + 12 + 4 bytes: blocks advance by 12 and repeat the last 4 bytes.
    const std::string text = "AAAAAAAAAAAACCCCGGGGGGGGTTTTTTTT";
    const std::string path = dir.write("ref.fa", text);
    Reader reader;
    reader.use(path.c_str());
    EXPECT_EQ(reader.read(buf.data()), 1);
    EXPECT_EQ(block_text(buf, reader), text.substr(0, 16));
    // The offset is already that of the next block, 12, and not the end of the bytes read.
    EXPECT_EQ(reader.offset + gMER_SIZE, 16u);
    EXPECT_EQ(reader.read(buf.data()), 1);
    EXPECT_EQ(block_text(buf, reader), text.substr(12, 16));
    EXPECT_EQ(reader.read(buf.data()), 0);
    EXPECT_EQ(block_text(buf, reader), text.substr(24));
    EXPECT_TRUE(reader.at_end);
    // After the last block nothing is touched.
    buf[0] = 'q';
    EXPECT_EQ(reader.read(buf.data()), 0);
    EXPECT_EQ(buf[0], 'q');
}

TEST_F(ReaderTest, FileOfExactlyOneBlock) {
    const std::string text = "ACGTACGTACGTACGT";
    const std::string path = dir.write("ref.fa", text);
    Reader reader;
    reader.use(path.c_str());
    // A full block returns 1 even where it ends the file, so one more call follows and yields just
    // the 4 overlapping bytes.
    EXPECT_EQ(reader.read(buf.data()), 1);
    EXPECT_EQ(block_text(buf, reader), text);
    EXPECT_EQ(reader.read(buf.data()), 0);
    EXPECT_EQ(block_text(buf, reader), "ACGT");
}

TEST_F(ReaderTest, EmptyFileGivesAnEmptyLastBlock) {
    const std::string path = dir.write("empty.fa", "");
    Reader reader;
    reader.use(path.c_str());
    EXPECT_EQ(reader.read(buf.data()), 0);
    EXPECT_EQ(reader.last_count, 0u);
    EXPECT_EQ(buf[0], 0);
}

TEST_F(ReaderTest, ReadLineMovesBehindTheLine) {
    const std::string path = dir.write("ref.fa", "ACGTACGTACGTAC>header tail\nGGGG\n");
    Reader reader;
    reader.use(path.c_str());
    // The block ends after ">h" at byte 16 while the offset is 12. ReadLine must therefore start
    // one k-mer behind the offset, at "eader tail", and leave the offset at 27, the first G, or
    // the next block would repeat header text.
    ASSERT_EQ(reader.read(buf.data()), 1);
    gVERBOSE = 2;
    testing::internal::CaptureStdout();
    const auto rest = reader.ReadLine();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Read 11 bases just barely.  Going to increment by 14: eader tail\n");
    EXPECT_STREQ(rest.get(), "eader tail");
    EXPECT_EQ(reader.read(buf.data()), 0);
    EXPECT_EQ(block_text(buf, reader), "GGGG\n");
}

TEST_F(ReaderTest, ReadLineRefusesALineOf1024) {
    const std::string path = dir.write("ref.fa", "ACGTACGTACGTACGT" + std::string(1024, 'h') + "\nGG\n");
    Reader reader;
    reader.use(path.c_str());
    ASSERT_EQ(reader.read(buf.data()), 1);
    const uint64_t before = reader.offset;
    testing::internal::CaptureStdout();
    const auto rest = reader.ReadLine();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: Reading Failed!\n");
    // A refused line leaves the reader where it was, so the caller can still go on from the same
    // offset.
    EXPECT_EQ(reader.offset, before);
    EXPECT_EQ(rest[1024], 0);
}

TEST_F(ReaderTest, SkipLineTakesALineOfAnyLength) {
    const std::string path = dir.write("ref.fa", "ACGTACGTACGTACGT" + std::string(5000, 'h') + "\nGG\n");
    Reader reader;
    reader.use(path.c_str());
    ASSERT_EQ(reader.read(buf.data()), 1);
    std::string head = "ab";
    // The limit is the total length of head, not the number of characters added: "ab" takes three
    // more to reach 5. The other 4997 are passed over without being kept.
    EXPECT_TRUE(reader.SkipLine(head, 5));
    EXPECT_EQ(head, "abhhh");
    EXPECT_EQ(reader.read(buf.data()), 0);
    EXPECT_EQ(block_text(buf, reader), "GG\n");
}

TEST_F(ReaderTest, UnusableFilesAreBadFiles) {
    const std::string missing = dir.path("missing.fa");
    const std::string long_path = dir.path(std::string(200, 'p') + ".fa");
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {missing, "Bad File: " + missing},
        {dir.path(""), "Bad File: " + dir.path("")},   // a directory
        {long_path, "Bad File: " + long_path.substr(0, 140)},
    };
    for (const Case& c : cases) {
        Reader reader;
        testing::internal::CaptureStderr();
        try {
            reader.use(c.path.c_str());
            // Without this line a use() that throws nothing would let the case pass.
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const std::string& message) {
            EXPECT_EQ(message, c.message);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(err.back(), '\n');
    }
}

TEST_F(ReaderTest, AFileThatVanishesIsABadFileNotAnEnd) {
    const std::string path = dir.write("ref.fa", "ACGTACGTACGTACGTACGT");
    Reader reader;
    reader.use(path.c_str());
    ASSERT_EQ(reader.read(buf.data()), 1);
    // On POSIX a removed file stays readable through an open handle, so the expected throw means
    // that read() goes back to the path for each block.
    std::filesystem::remove(path);
    testing::internal::CaptureStderr();
    EXPECT_THROW(reader.read(buf.data()), std::string);
    testing::internal::GetCapturedStderr();
}

TEST_F(ReaderTest, AssignmentCopiesThePosition) {
    const std::string path = dir.write("ref.fa", ">c\nACGTACGTACGTACGTACGT\n");
    Reader reader;
    reader.use(path.c_str());
    Reader copy;
    copy = reader;
    EXPECT_STREQ(copy.filename.get(), path.c_str());
    // Each reader owns its own copy of the path, so destroying or reusing one leaves the other's
    // name intact.
    EXPECT_NE(copy.filename.get(), reader.filename.get());
    EXPECT_EQ(copy.offset, reader.offset);
    EXPECT_EQ(copy.GetName(), "c");
    EXPECT_EQ(copy.GetFileSize(), 0u);   // not copied
}

TEST_F(ReaderTest, SelfTestStub) {
    std::ostringstream out;
    unsigned count = 7;
    EXPECT_TRUE(Reader::Test(out, count));
    EXPECT_EQ(out.str(), "**EMPTY**\n");
    // The caller's running count comes back unchanged, as the stub adds no tests to it.
    EXPECT_EQ(count, 7u);
}

}   // namespace
