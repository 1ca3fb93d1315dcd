// SAM record reader: line classification, fields, missing qualities,
// comment blocks, batch boundaries and the reference span of a CIGAR.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "samprogs/SamReader.h"
#include "samprogs_test_util.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"
#include "TestSupport.h"

namespace {

// Messages written by a reader, captured from a temporary file.
class Diagnostics {
public:
    // The temporary file belongs to this object and is closed with it, so declare a Diagnostics
    // before the reader that writes to it: locals are destroyed in reverse order.
    Diagnostics() : file_(std::tmpfile()) {}
    ~Diagnostics() { std::fclose(file_); }
    FILE* file() { return file_; }
    // Returns everything written since the start, not just what is new. The flush brings buffered
    // messages into the file before the rewind, and reading to the end leaves the position where
    // later messages are appended.
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        return out;
    }

private:
    FILE* file_;
};

// What read_all collects: each batch's records.
struct ReadResult {
    std::vector<std::vector<std::string>> calls;   // "name|chrom|pos|mapq|cigar|seq|qual|span|strand"
    // The return value of each fill, index for index with `calls`; the last one is false.
    std::vector<bool> more;
    std::string messages;
};

// Joins the fields in the order given at ReadResult, with `pos` as stored: kLine1, whose POS is 1,
// becomes "r1|chr1|0|30|4M|ACGT|IIII|4|0" under brevane.
std::string describe(const SamRecord& r) {
    return std::string(r.name()) + "|" + r.chrom() + "|" + std::to_string(r.pos) + "|" +
           std::to_string(r.mapq) + "|" + r.cigar() + "|" + r.seq() + "|" + r.qual() + "|" +
           std::to_string(r.refSpan) + "|" + std::to_string(r.strandCode);
}

// Reads all of a text with one dialect.  A step other than 0 fills each
// batch that many records at a time instead of in one call.
ReadResult read_all(const std::string& text, SamDialect dialect, size_t slots, size_t bufferBytes = 64,
                    size_t step = 0) {
    // The default buffer of 64 bytes is kept small so that even two or three short lines cross a
    // buffer boundary.
    std::istringstream in(text);
    Diagnostics diagnostics;
    SamReader reader(in, dialect, diagnostics.file(), bufferBytes);
    SamBatch batch(slots);
    ReadResult result;
    bool more = true;
    while (more) {
        if (step == 0) {
            // fillVector starts the batch afresh by itself, while fill_up_to adds to what is
            // there, which is why only the other branch clears first.
            more = reader.fillVector(batch);
        } else {
            batch.clear();
            do {
                // The second argument is the size to reach, not the number to add. It can exceed
                // the slots: with 5 slots and a step of 2 the targets are 2, 4 and 6, and the fill
                // has to stop at 5.
                more = reader.fill_up_to(batch, batch.size() + step);
            } while (more && !batch.full());
        }
        std::vector<std::string> records;
        // Records are turned into strings right away because the next fill reuses the batch.
        for (size_t i = 0; i < batch.size(); ++i) records.push_back(describe(batch[i]));
        // Stored even when the batch is empty, so tests can see a last fill that found no more
        // records.
        result.calls.push_back(records);
        result.more.push_back(more);
    }
    result.messages = diagnostics.text();
    return result;
}

// Puts the shared run settings back before each test. has_printed_error must be cleared as well:
// it silences the missing-quality warning for the rest of the process, and tests expecting that
// warning would otherwise depend on their order.
class SamReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_run_settings(kBrevaneOutputDefault);
        gVERBOSE = 0;
        has_printed_error = false;
    }
};

// A two-base record named r<i>.
std::string numbered_record(int i) {
    // The number in the name lets a test tell which record came out where. All eleven fields are
    // present, so the record itself causes no message.
    std::string line = "r";
    line += std::to_string(i);
    line += "\t0\tc\t1\t0\t2M\t*\t0\t0\tAC\tII\n";
    return line;
}

// Thirteen fields, two of them tags, on the forward strand.
const char* kLine1 = "r1\t0\tchr1\t1\t30\t4M\t*\t0\t0\tACGT\tIIII\tAS:i:12\tPG:Z:tvr\n";
// Exactly eleven fields, with flag bit 16 set and an insertion, so the span is 2 + 1 = 3 although
// SEQ has 4 bases.
const char* kLine2 = "r2\t16\tchr2\t100\t3\t2M1I1M\t*\t0\t0\tACGT\t####\n";

// M, =, X and D count, so 10M2I5M3D4M gives 10 + 5 + 3 + 4 = 22. I, S and also N add nothing:
// 100N50M gives 50. A number without an operation (4M12) and an operation without a number (M5D)
// add nothing either.
TEST(CigarSpan, SumsMatchMismatchAndDeletionLengths) {
    struct Case {
        const char* cigar;
        uint64_t span;
    } cases[] = {
        {"10M2I5M3D4M", 22}, {"3S7M1I2M2D5M1S", 16}, {"5S20M", 20}, {"20M5S", 20}, {"*", 0},
        {"", 0},             {"5I3S", 0},            {"12", 0},     {"4M12", 4}, {"M5D", 5},
        {"100N50M", 50},     {"3=2X4M", 9},         {"5S20=2I13=", 33}, {"12=3D1X15=", 31},
    };
    for (const auto& c : cases) EXPECT_EQ(cigar_reference_span(c.cigar), c.span) << c.cigar;
}

// Only a lower bound is checked for the huge lengths. The second value is 2^32, which would become
// 0 in 32 bits.
TEST(CigarSpan, HugeLengthsSaturateInsteadOfWrapping) {
    uint64_t huge = cigar_reference_span("99999999999999999999999M99999999999999999999D");
    EXPECT_GT(huge, uint64_t(1) << 40);
    EXPECT_EQ(cigar_reference_span("4294967296M"), uint64_t(4294967296));
}

// Reading stops at the first character that is not a digit, no digits give 0, and values out of
// range stick at the 64-bit limits. The last three cases lie on or next to those limits, where an
// overflow check is easily off by one.
TEST(SamDecimal, ReadsLikeTheBaseTenConversion) {
    EXPECT_EQ(sam_decimal("100"), 100);
    EXPECT_EQ(sam_decimal("-7x"), -7);
    EXPECT_EQ(sam_decimal("+12abc"), 12);
    EXPECT_EQ(sam_decimal("abc"), 0);
    EXPECT_EQ(sam_decimal(""), 0);
    EXPECT_EQ(sam_decimal("99999999999999999999999"), INT64_MAX);
    EXPECT_EQ(sam_decimal("-99999999999999999999999"), INT64_MIN);
    EXPECT_EQ(sam_decimal("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(sam_decimal("-9223372036854775807"), -INT64_MAX);
    EXPECT_EQ(sam_decimal("-9223372036854775808"), INT64_MIN);
}

// One fill is enough because the input ends before the 8 slots are full. Unlike colquist, brevane
// says nothing about the empty line after the final line feed.
TEST_F(SamReaderTest, BrevaneReadsTheFieldsOfCompleteRecords) {
    auto r = read_all(std::string(kLine1) + kLine2, SamDialect::Brevane, 8);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_FALSE(r.more[0]);
    ASSERT_EQ(r.calls[0].size(), 2u);
    EXPECT_EQ(r.calls[0][0], "r1|chr1|0|30|4M|ACGT|IIII|4|0");
    // brevane ignores the flag: strand 0 even with bit 16.
    EXPECT_EQ(r.calls[0][1], "r2|chr2|99|3|2M1I1M|ACGT|####|3|0");
    EXPECT_EQ(r.messages, "");
}

// The reference spans of the records brevane takes from a SAM text.
std::vector<uint64_t> spans_of(const std::string& text) {
    // There is a single fill, so the text may hold at most 16 records. The check for no messages
    // makes sure that none was reported and skipped.
    std::istringstream in(text);
    Diagnostics diagnostics;
    SamReader reader(in, SamDialect::Brevane, diagnostics.file());
    SamBatch batch(16);
    reader.fillVector(batch);
    EXPECT_EQ(diagnostics.text(), "");
    std::vector<uint64_t> spans;
    for (size_t i = 0; i < batch.size(); ++i) spans.push_back(batch[i].refSpan);
    return spans;
}

// Records whose CIGARs tell matches ("=") from mismatches (X) are taken,
// each with the span of the same CIGAR written with M.
TEST_F(SamReaderTest, EqualsAndXCigarsSpanLikeTheirMCigars) {
    const std::string sam = test_support::read_file(samprogs_test::data_path("match_ops.sam"));
    // The first check pins the numbers; the second alone would also pass if both spellings were
    // wrong in the same way.
    EXPECT_EQ(spans_of(sam), (std::vector<uint64_t>{40, 40, 33, 31, 30, 32}));
    EXPECT_EQ(spans_of(sam), spans_of(samprogs_test::with_m_cigars(sam)));
}

// The span stays 0 for colquist even with a 4M CIGAR, and flag 16 gives strand code 1 where
// brevane gives 0.
TEST_F(SamReaderTest, ColquistTakesTheStrandFromTheFlagAndNoSpan) {
    auto r = read_all(std::string(kLine1) + kLine2, SamDialect::Colquist, 8);
    ASSERT_EQ(r.calls[0].size(), 2u);
    EXPECT_EQ(r.calls[0][0], "r1|chr1|0|30|4M|ACGT|IIII|0|0");
    EXPECT_EQ(r.calls[0][1], "r2|chr2|99|3|2M1I1M|ACGT|####|0|1");
    // The final line feed yields one empty line, numbered one past the last.
    EXPECT_EQ(r.messages, "Short line at line 3 ().  Continuing\n");
}

// The stored position is POS - gSTART_POS: with a start of 1, POS 1 and 100 become 0 and 99; with
// a start of 0, POS 1 stays 1. The test ends with 1, the start under which the other tests' POS 1
// is stored as 0.
TEST_F(SamReaderTest, PositionIsRelativeToTheStartPosition) {
    gSTART_POS = 1;
    auto r = read_all("a\t0\tc\t1\t0\t1M\t*\t0\t0\tAC\tII\nb\t0\tc\t100\t0\t1M\t*\t0\t0\tAC\tII", SamDialect::Brevane, 4);
    EXPECT_EQ(r.calls[0][0].substr(0, 8), "a|c|0|0|");
    EXPECT_EQ(r.calls[0][1].substr(0, 9), "b|c|99|0|");
    gSTART_POS = 0;
    r = read_all("a\t0\tc\t1\t0\t1M\t*\t0\t0\tAC\tII\n", SamDialect::Brevane, 4);
    EXPECT_EQ(r.calls[0][0].substr(0, 8), "a|c|1|0|");
    // A POS before the start wraps like the signed difference.
    gSTART_POS = 1;
    SamBatch batch(4);
    std::istringstream in("a\t0\tc\t0\t0\t1M\t*\t0\t0\tAC\tII\n");
    SamReader reader(in, SamDialect::Brevane);
    reader.fillVector(batch);
    // 0 - 1 is -1, which as an unsigned 64-bit number is the largest value.
    EXPECT_EQ(batch[0].pos, UINT64_MAX);
}

// Leading blanks are skipped, a run of blanks counts as one separator, and whatever follows the
// eleventh field has no effect on the record.
TEST_F(SamReaderTest, BlankSeparatedFieldsAndTagsAreRead) {
    auto r = read_all("  r1 0  chr1 5 20 4M * 0 0 ACGT IIII XS:Z:nn extra\n", SamDialect::Brevane, 4);
    ASSERT_EQ(r.calls[0].size(), 1u);
    EXPECT_EQ(r.calls[0][0], "r1|chr1|4|20|4M|ACGT|IIII|4|0");
}

// Brevane echoes headers and comments without their first character and passes over the empty line
// silently. Colquist stops at a header instead.
TEST_F(SamReaderTest, HeadersCommentsAndEmptyLinesYieldNoRecords) {
    auto r = read_all("@HD\tVN:1.0\n#note here\n\n@SQ\tSN:chr1\n", SamDialect::Brevane, 4);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].empty());
    EXPECT_EQ(r.messages, "Ignoring header HD\tVN:1.0\nIgnoring comment note here\nIgnoring header SQ\tSN:chr1\n");
}

// Lines inside the block are not parsed, so neither the valid record nor the malformed line leaves
// a trace. The line with the tag is consumed too.
TEST_F(SamReaderTest, CommentBlockSkipsEverythingUpToItsTag) {
    std::string text = std::string("<<END\n") + kLine1 + "anything at all\nEND\n" + kLine2;
    auto r = read_all(text, SamDialect::Brevane, 4);
    ASSERT_EQ(r.calls[0].size(), 1u);
    EXPECT_EQ(r.calls[0][0].substr(0, 3), "r2|");
    EXPECT_EQ(r.messages, "Found comment line with tag END\nFinished comment line\n");
}

TEST_F(SamReaderTest, CommentBlockCountsItsLinesForColquist) {
    std::string text = std::string("<<END\nx\nEND\n\n") + kLine1;
    auto r = read_all(text, SamDialect::Colquist, 4);
    ASSERT_EQ(r.calls[0].size(), 1u);
    EXPECT_EQ(r.messages,
              "Found comment line with tag END\nFinished comment line\n"
              "Short line at line 4 ().  Continuing\nShort line at line 6 ().  Continuing\n");
}

// The closing message appears even though the tag never came, and the fill reports the end of the
// input.
TEST_F(SamReaderTest, UnclosedCommentBlockRunsToTheEnd) {
    auto r = read_all(std::string("<<STOP\n") + kLine1 + kLine2, SamDialect::Brevane, 4);
    EXPECT_TRUE(r.calls[0].empty());
    EXPECT_FALSE(r.more[0]);
    EXPECT_EQ(r.messages, "Found comment line with tag STOP\nFinished comment line\n");
}

// With nothing after "<<" the tag is empty, so the first empty line closes the block and kLine1 is
// swallowed. One "<" alone is just the first character of a record name.
TEST_F(SamReaderTest, EmptyTagEndsAtTheNextEmptyLineAndSingleAngleIsARecord) {
    std::string text = std::string("<<\n") + kLine1 + "\n<r3\t0\tchr1\t1\t0\t2M\t*\t0\t0\tAC\tII\n";
    auto r = read_all(text, SamDialect::Brevane, 4);
    ASSERT_EQ(r.calls[0].size(), 1u);
    EXPECT_EQ(r.calls[0][0].substr(0, 4), "<r3|");
}

// Missing qualities become one "!" for each base of SEQ. Two such records give one warning, and a
// second reader with the other dialect gives none, because the flag belongs to the process and not
// to the reader.
TEST_F(SamReaderTest, TenFieldsFillQualitiesOncePerProcess) {
    const std::string ten = "r1\t0\tchr1\t1\t0\t4M\t*\t0\t0\tACGT\n";
    const std::string warning =
        "ERROR:  Missing qualities?\n"
        "\tCan still recover, but there might be something wrong with your file.\n"
        "\tPress Ctrl+c to abort\n";
    auto first = read_all(ten + ten, SamDialect::Brevane, 4);
    ASSERT_EQ(first.calls[0].size(), 2u);
    EXPECT_EQ(first.calls[0][0], "r1|chr1|0|0|4M|ACGT|!!!!|4|0");
    EXPECT_EQ(first.messages, warning);
    // A later file of the same process gets no second warning.
    auto later = read_all(ten, SamDialect::Colquist, 4);
    EXPECT_EQ(later.calls[0][0], "r1|chr1|0|0|4M|ACGT|!!!!|0|0");
    EXPECT_EQ(later.messages, "Short line at line 2 ().  Continuing\n");
}

// A "*" in the eleventh field is handled like an absent field. qualitiesMissing is kept for each
// record, so the complete one after it must read false.
TEST_F(SamReaderTest, StarQualityCountsAsMissing) {
    SamBatch batch(4);
    std::istringstream in("r1\t0\tchr1\t1\t0\t4M\t*\t0\t0\tACGT\t*\nr2\t0\tchr1\t1\t0\t4M\t*\t0\t0\tACGT\tIIII\n");
    Diagnostics d;
    SamReader reader(in, SamDialect::Brevane, d.file());
    reader.fillVector(batch);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_TRUE(batch[0].qualitiesMissing);
    EXPECT_STREQ(batch[0].qual(), "!!!!");
    EXPECT_FALSE(batch[1].qualitiesMissing);
    EXPECT_NE(d.text().find("Missing qualities?"), std::string::npos);
}

// With one slot, a skipped line that used up its slot would leave the batch empty, and the count
// of 1 would fail.
TEST_F(SamReaderTest, BrevaneReportsAndSkipsNineFields) {
    const std::string nine = "bad\t0\tchr1\t1\t0\t4M\t*\t0\t0";
    auto r = read_all(nine + "\n" + kLine1, SamDialect::Brevane, 1);
    // The record after the bad line takes the same slot of a one-slot batch.
    ASSERT_EQ(r.calls[0].size(), 1u);
    EXPECT_EQ(r.calls[0][0].substr(0, 3), "r1|");
    EXPECT_EQ(r.messages, "==ERROR  (didn't have 11 elements, instead 9) in line: " + nine +
                              "\n==  Skipping record.\n");
}

// Colquist writes its message first and then throws, so the text must be in the file when the
// exception arrives. A good record before the bad line does not prevent the throw.
TEST_F(SamReaderTest, ColquistStopsAtNineFieldsAndAtHeaders) {
    for (std::string bad : {std::string("bad\t0\tchr1\t1\t0\t4M\t*\t0\t0"), std::string("@HD\tVN:1.0")}) {
        std::istringstream in(std::string(kLine1) + bad + "\n" + kLine2);
        Diagnostics d;
        SamReader reader(in, SamDialect::Colquist, d.file());
        SamBatch batch(8);
        try {
            reader.fillVector(batch);
            FAIL() << "no exception for " << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, "SAM file not formatted correctly");
        }
        // The header splits into "@HD" and "VN:1.0"; the other line has nine fields, one short of
        // the ten a record needs.
        int n = bad[0] == '@' ? 2 : 9;
        EXPECT_EQ(d.text(), "Error (didn't have 11 elements, instead " + std::to_string(n) + ") in line: " + bad + "\n");
    }
}

// Here too the single slot shows that the dropped record takes no room. Colquist passes the record
// on, and it is BatchConsensus that later fails on the chromosome "*".
TEST_F(SamReaderTest, UnmappedRecordsDroppedByBrevaneKeptByColquist) {
    const std::string unmapped = "u1\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\n";
    auto b = read_all(unmapped + kLine1, SamDialect::Brevane, 1);
    ASSERT_EQ(b.calls[0].size(), 1u);
    EXPECT_EQ(b.calls[0][0].substr(0, 3), "r1|");
    auto c = read_all(unmapped, SamDialect::Colquist, 4);
    ASSERT_EQ(c.calls[0].size(), 1u);
    EXPECT_EQ(c.calls[0][0].substr(0, 5), "u1|*|");
}

TEST_F(SamReaderTest, LongTextFieldsAreCutTo1023) {
    std::string name(1500, 'n'), chrom(1100, 'c'), cigar;
    for (int i = 0; i < 300; ++i) cigar += "1M1I";   // 1200 characters
    std::string seq(3000, 'A');
    std::string line = name + "\t0\t" + chrom + "\t1\t0\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + std::string(3000, 'I');
    SamBatch batch(2);
    std::istringstream in(line);
    SamReader reader(in, SamDialect::Brevane, stderr, 64);
    reader.fillVector(batch);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(std::string(batch[0].name()), name.substr(0, 1023));
    EXPECT_EQ(std::string(batch[0].chrom()), chrom.substr(0, 1023));
    EXPECT_EQ(batch[0].cigarView(), std::string_view(cigar).substr(0, 1023));
    EXPECT_EQ(batch[0].seqView(), seq);           // SEQ and QUAL are kept whole
    EXPECT_EQ(batch[0].qualLength, 3000u);
    // 1023 characters hold 255 whole "1M1I" groups (1020 characters) and then "1M1": 255 + 1 = 256
    // matched bases, while the last digit has no operation and adds nothing.
    EXPECT_EQ(batch[0].refSpan, 256u);            // the span of the cut CIGAR
}

// With a final line feed the third record ends before the end of the input is seen, so the fill
// returns true and a further, empty fill is needed. Without it the reader meets the end while
// reading that record and returns false at once. Callers must therefore accept an empty last
// batch.
TEST_F(SamReaderTest, BatchBoundaryWithAndWithoutFinalLineFeed) {
    std::string lines;
    for (int i = 0; i < 3; ++i) lines += numbered_record(i);
    auto withFeed = read_all(lines, SamDialect::Brevane, 3);
    ASSERT_EQ(withFeed.calls.size(), 2u);
    EXPECT_TRUE(withFeed.more[0]);
    EXPECT_EQ(withFeed.calls[0].size(), 3u);
    EXPECT_FALSE(withFeed.more[1]);
    EXPECT_TRUE(withFeed.calls[1].empty());

    auto withoutFeed = read_all(lines.substr(0, lines.size() - 1), SamDialect::Brevane, 3);
    ASSERT_EQ(withoutFeed.calls.size(), 1u);
    EXPECT_FALSE(withoutFeed.more[0]);
    EXPECT_EQ(withoutFeed.calls[0].size(), 3u);
}

// The same boundary at brevane's real batch size and from a file: the first fill takes every
// record yet returns true, and the second returns false and leaves the batch empty rather than
// holding old records.
TEST_F(SamReaderTest, FullBrevaneBatchOfAFile) {
    std::string lines;
    lines.reserve(kBrevaneBatchSlots * 32);
    for (size_t i = 0; i < kBrevaneBatchSlots; ++i) lines += "r\t0\tc\t1\t0\t2M\t*\t0\t0\tAC\tII\n";
    std::string path = test_support::write_file("samreader_full_batch.sam", lines);
    std::ifstream in(path);
    SamReader reader(in, SamDialect::Brevane);
    SamBatch batch(kBrevaneBatchSlots);
    EXPECT_TRUE(reader.fillVector(batch));
    EXPECT_EQ(batch.size(), kBrevaneBatchSlots);
    EXPECT_FALSE(reader.fillVector(batch));
    EXPECT_EQ(batch.size(), 0u);
    std::remove(path.c_str());
}

TEST_F(SamReaderTest, FillInStepsReadsWhatOneFillReads) {
    // Records between headers, unmapped and short lines and a comment block,
    // with batch and step boundaries falling everywhere among them.
    std::string lines = "@HD\tVN:1.0\n";
    // Unmapped records, short lines and a block with a record inside fall at different intervals,
    // so that steps end next to each kind of line.
    for (int i = 0; i < 23; ++i) {
        lines += numbered_record(i);
        if (i % 4 == 1) lines += "u\t4\t*\t0\t0\t*\t*\t0\t0\tAC\tII\n";
        if (i % 7 == 3) lines += "short\tline\n";
        if (i == 11) lines += "<<END\nr\t0\tc\t1\t0\t2M\t*\t0\t0\tAC\tII\nEND\n";
    }
    // 5 slots need several batches with a partial last one, 23 are filled exactly, and 64 are
    // never filled.
    for (size_t slots : {size_t(5), size_t(23), size_t(64)}) {
        const ReadResult whole = read_all(lines, SamDialect::Brevane, slots);
        // A step of 7 is larger than the 5-slot batch, and a step equal to the slots asks for a
        // whole batch in one call.
        for (size_t step : {size_t(1), size_t(2), size_t(3), size_t(7), slots}) {
            const ReadResult stepped = read_all(lines, SamDialect::Brevane, slots, 64, step);
            EXPECT_EQ(stepped.calls, whole.calls) << slots << " " << step;
            EXPECT_EQ(stepped.more, whole.more) << slots << " " << step;
            // A line skipped at the end of one step must be reported once, neither again by the
            // next step nor not at all.
            EXPECT_EQ(stepped.messages, whole.messages) << slots << " " << step;
        }
    }
}

// 2500 = 1024 + 1024 + 452. The last name shows that no record was lost at the two boundaries.
TEST_F(SamReaderTest, ColquistBatchesOf1024) {
    std::string lines;
    for (int i = 0; i < 2500; ++i) lines += numbered_record(i);
    auto r = read_all(lines, SamDialect::Colquist, kColquistBatchSlots, 1 << 12);
    ASSERT_EQ(r.calls.size(), 3u);
    EXPECT_EQ(r.calls[0].size(), 1024u);
    EXPECT_EQ(r.calls[1].size(), 1024u);
    EXPECT_EQ(r.calls[2].size(), 452u);
    EXPECT_EQ(r.calls[2].back().substr(0, 6), "r2499|");
}

// Empty input counts as one empty line for colquist, numbered 1. Reading a directory fails instead
// of ending normally; the fill returns false in both cases, so only read_failed() tells them
// apart.
TEST_F(SamReaderTest, EmptyInputAndDirectoryEndTheReading) {
    auto empty = read_all("", SamDialect::Colquist, 4);
    EXPECT_FALSE(empty.more[0]);
    EXPECT_EQ(empty.messages, "Short line at line 1 ().  Continuing\n");

    std::ifstream dir(".");
    SamReader reader(dir, SamDialect::Brevane);
    SamBatch batch(4);
    EXPECT_FALSE(reader.fillVector(batch));
    EXPECT_TRUE(reader.read_failed());
    EXPECT_EQ(batch.size(), 0u);
}

// 99999999999 does not fit in 32 bits and becomes 2147483647; plain truncation would give some
// unrelated value.
TEST_F(SamReaderTest, MapqIsClampedToThe32BitRange) {
    auto r = read_all("a\t0\tc\t1\t99999999999\t1M\t*\t0\t0\tAC\tII\n", SamDialect::Brevane, 2);
    EXPECT_EQ(r.calls[0][0], "a|c|0|2147483647|1M|AC|II|1|0");
}

// A line of over 20000 characters passes through a 16-byte buffer, and the record after it must
// still start at the right place.
TEST_F(SamReaderTest, LinesLongerThanTheBufferAreReadWhole) {
    std::string seq(10000, 'G');
    std::string line = "long\t0\tc\t1\t0\t10000M\t*\t0\t0\t" + seq + "\t" + std::string(10000, '5') + "\n";
    auto r = read_all(line + kLine1, SamDialect::Brevane, 4, 16);
    ASSERT_EQ(r.calls[0].size(), 2u);
    // The literal leaves out SEQ and QUAL and has two bars where describe writes three, hence
    // 20000 for the two fields and 1 for the missing bar.
    EXPECT_EQ(r.calls[0][0].size(), std::string("long|c|0|0|10000M||10000|0").size() + 20000 + 1);
    EXPECT_EQ(r.calls[0][1].substr(0, 3), "r1|");
}

}  // namespace

namespace {

// Plain split at runs of blanks, tabs and line feeds: the reference for the
// reader's 64-bytes-at-a-time field scan.
std::vector<std::string> reference_split(const std::string& line) {
    // Only blanks and tabs are tested, since the lines passed in contain no line feed.
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Separators at the end of the line would otherwise add an empty last field.
        if (i == line.size()) break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

TEST_F(SamReaderTest, FieldScanMatchesAPlainSplitOnRandomLines) {
    // The fixed seed makes a failing line come back on the next run of the same build.
    std::mt19937 random(99);
    const std::string letters = "ACGTN*0123456789MID#Iabc";
    for (int round = 0; round < 3000; ++round) {
        std::string line;
        // 0 to 15 fields, so some lines are too short, some have ten or eleven fields, and some
        // carry extra ones.
        const int tokens = int(random() % 16);
        // Up to 69 leading blanks, enough to fill a whole 64-byte block with separators.
        if (random() % 3 == 0) line.append(random() % 70, ' ');
        for (int t = 0; t < tokens; ++t) {
            // Field lengths around the 64-byte blocks of the scan.
            size_t length = 1 + random() % (random() % 4 == 0 ? 200 : 20);
            for (size_t i = 0; i < length; ++i) line += letters[random() % letters.size()];
            const int separators = 1 + int(random() % (random() % 5 == 0 ? 70 : 2));
            for (int s = 0; s < separators; ++s) line += (random() & 1) ? '\t' : ' ';
        }
        // Each field above is followed by a separator, so this letter is a further field that ends
        // right at the end of the line. The other lines mostly end in separators.
        if (random() & 1) line += letters[random() % letters.size()];
        // These beginnings, and an empty line, are handled as comments, headers, blocks or short
        // lines and never reach the field scan.
        if (line.empty() || line[0] == '#' || line[0] == '@' || line.compare(0, 2, "<<") == 0) continue;

        const std::vector<std::string> want = reference_split(line);
        std::istringstream in(line);
        Diagnostics d;
        // Colquist suits this comparison because it reports the field count of a short line and
        // throws, and because it keeps records whose chromosome happens to be "*". The buffer of
        // 16 to 315 bytes moves the refills around within the line.
        SamReader reader(in, SamDialect::Colquist, d.file(), 16 + random() % 300);
        SamBatch batch(2);
        bool threw = false;
        try {
            reader.fillVector(batch);
        } catch (const Exception&) {
            threw = true;
        }
        // A line of blanks alone has no fields and must be reported with "instead 0", unlike an
        // empty line, which is passed over.
        if (want.size() < 10) {
            ASSERT_TRUE(threw) << line;
            ASSERT_NE(d.text().find("instead " + std::to_string(want.size()) + ")"), std::string::npos) << line;
            continue;
        }
        ASSERT_FALSE(threw) << line;
        ASSERT_EQ(batch.size(), 1u) << line;
        const SamRecord& r = batch[0];
        EXPECT_EQ(std::string(r.name()), want[0].substr(0, 1023)) << line;
        EXPECT_EQ(std::string(r.chrom()), want[2].substr(0, 1023)) << line;
        EXPECT_EQ(std::string(r.cigar()), want[5].substr(0, 1023)) << line;
        EXPECT_EQ(std::string(r.seqView()), want[9]) << line;
        if (want.size() > 10 && want[10] != "*") {
            EXPECT_EQ(std::string(r.qualView()), want[10]) << line;
        } else {
            EXPECT_TRUE(r.qualitiesMissing) << line;
        }
        // The letters include no sign, so the smallest value is 0, for text such as "ACG", and 0 -
        // 1 wraps to the largest unsigned number here as in the reader.
        EXPECT_EQ(r.pos, uint64_t(sam_decimal(want[3]) - 1)) << line;
    }
}

}  // namespace
