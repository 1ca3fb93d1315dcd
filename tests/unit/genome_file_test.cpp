// The packed genome file: the round trip, the exact layout, the header
// messages, and damaged or hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "genome_test_util.h"
#include "reference/GenomeFile.h"

using genome_test::build_indexed;
using genome_test::index_defaults;
using genome_test::Scratch;

namespace {

using Index = std::map<uint64_t, std::vector<uint64_t>>;

// Copies the index into an ordered map so that two indexes compare by content, not by how their
// tables are laid out. Keys with a count of zero are left out: a build with the repeat filter
// keeps such keys, a genome read from a file does not have them, and without the check the two
// would differ.
Index index_of(const Vastrel& genome) {
    Index index;
    genome.hash_index.for_each([&](uint64_t key, const HashLocation& entry) {
        if (entry.count) index[key].assign(entry.positions, entry.positions + entry.count);
    });
    return index;
}

// The packed words hold eight bases each, so the division gives the word count: a size of 16 is
// two words. The size is already rounded up to whole words, so no remainder is lost.
std::vector<uint32_t> words_of(const Genome& genome) {
    return std::vector<uint32_t>(genome.genome_array.get(), genome.genome_array.get() + genome.size() / 8);
}

// The capture must end on both paths, as gtest allows one stderr capturer at a time and a capture
// left open by a throw would abort the next one. The exception goes on with its type unchanged,
// because callers tell a std::string from an Exception. A caller must not hold a stderr capture of
// its own here.
void save(Genome& genome, const std::string& path) {
    testing::internal::CaptureStderr();
    try {
        genome.saveGen(path.c_str());
    } catch (...) {
        testing::internal::GetCapturedStderr();
        throw;
    }
    testing::internal::GetCapturedStderr();
}

// The choice between the compact and the wide index is made before readGen, which fills it. The
// same rule on captures holds as in save: stderr is given back before an exception leaves.
std::unique_ptr<Vastrel> load(const std::string& path, bool compact = false) {
    testing::internal::CaptureStderr();
    auto genome = std::make_unique<Vastrel>();
    genome->build_compact(compact);
    try {
        genome->readGen(path.c_str());
    } catch (...) {
        testing::internal::GetCapturedStderr();
        throw;
    }
    testing::internal::GetCapturedStderr();
    return genome;
}

// Reads without capturing anything (for the runs that end the process).
void read_plainly(const std::string& path) {
    // EXPECT_EXIT matches its pattern against what the child process writes to stderr. Going
    // through load would hold that text in a capture when the process ends, and the match would
    // fail.
    Vastrel genome;
    genome.readGen(path.c_str());
}

// Message of the Exception that reading the file throws ("" for none).
std::string read_failure(const std::string& path, bool compact = false) {
    // Only an Exception becomes a return value. A std::string thrown by the reader would pass
    // through and fail the calling test, and a header error that ends the process cannot be
    // observed here, which is why those go through read_plainly.
    try {
        load(path, compact);
    } catch (const Exception& e) {
        return e.message;
    }
    return "";
}

// The bytes of a value as they lie in memory, in the machine's own byte order, which is what the
// expected file images are made of. Name the type at the call: raw<uint32_t>(1) gives four bytes
// and raw<uint64_t>(1) eight, and a wrong width shifts everything after it.
template <typename T>
std::string raw(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

class FileTest : public ::testing::Test {
protected:
    // A mer size of 4 underlies the worked keys and offsets below. With A, C, G, T as 0 to 3 and
    // two bits a letter, ACGT is 0*64 + 1*16 + 2*4 + 3 = 27.
    void SetUp() override { index_defaults(4); }
    Scratch dir;
};

TEST_F(FileTest, RoundTrip) {
    // The input mixes the cases a file has to carry: a blank in a name, a record over two lines,
    // an N run that no k-mer may span, and a second file without a header, which is named by its
    // path. The records start at 0, 28 and 38 and the bases end at 46, so the packed size is 48.
    const std::string a = dir.write("a.fa", ">c1 first\nACGTACGTTTGACNNACGTAGGA\nCCATG\n>c2\nGGGGCATTAC\n");
    const std::string b = dir.write("b.fa", "ACGTTGCA\n");
    auto built = build_indexed(a + "," + b);
    const std::string path = dir.path("g.gen");
    save(*built, path);
    gMER_SIZE = 9;   // the file's size replaces it
    auto read = load(path);
    EXPECT_EQ(gMER_SIZE, 4);
    EXPECT_EQ(read->NAMES, built->NAMES);
    EXPECT_EQ(read->size(), built->size());
    EXPECT_EQ(words_of(*read), words_of(*built));
    EXPECT_EQ(index_of(*read), index_of(*built));
    EXPECT_EQ(read->num_positions, built->num_positions);
    EXPECT_TRUE(built->positions_ascend());
    EXPECT_TRUE(read->positions_ascend());
    EXPECT_TRUE(read->read_all);
    EXPECT_EQ(read->my_start, 0u);
    EXPECT_EQ(genome_test::positions_of(*read, "ACGT"), genome_test::positions_of(*built, "ACGT"));
    EXPECT_EQ(read->GetAbsolutePosition("c2", 1), built->GetAbsolutePosition("c2", 1));
    // The coverage bins come zeroed.
    EXPECT_EQ(read->GetScore(0), 0.0f);
}

TEST_F(FileTest, FilteredKeyIsAbsentAfterReading) {
    // Seven A in a row give AAAA at 0, 1, 2 and 3. Four positions exceed the limit of 2, so the
    // build empties that key but keeps it, while AAAC at 4, AACG at 5 and ACGT at 6 stay.
    gMAX_HASH_SIZE = 2;
    auto built = build_indexed(dir.write("a.fa", "AAAAAAACGT\n"));
    const HashLocation* repeat = built->GetMatches(std::string("AAAA"));
    ASSERT_NE(repeat, nullptr);
    EXPECT_EQ(repeat->count, 0u);
    const std::string path = dir.path("g.gen");
    save(*built, path);
    const std::string bytes = test_support::read_file(path);
    // The text "read_all: 1\n" is 12 bytes long, so this is the offset of the first binary byte,
    // where the 8-byte key count begins. The count written includes the emptied key, here 4,
    // although reading yields only 3 keys.
    const size_t section = bytes.find("read_all: 1\n") + 12;
    EXPECT_EQ(bytes.substr(section, 8), raw<uint64_t>(built->hash_index.size()));   // AAAA counted
    auto read = load(path);
    EXPECT_EQ(read->GetMatches(std::string("AAAA")), nullptr);
    EXPECT_EQ(read->hash_index.size(), built->hash_index.size() - 1);
    EXPECT_EQ(genome_test::positions_of(*read, "AACG"), (std::vector<uint64_t>{5}));
}

// With no reference file each section shrinks to its frame: key count, mer size, position count,
// the 12 zero bytes that end the records, a base count of 0, and a table whose one entry is the
// sentinel. The "shortest" in the message is the largest 64-bit value, as there is no list to
// lower it.
TEST_F(FileTest, EmptyGenomeLayout) {
    Vastrel genome;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    genome.use("");
    genome.index_flag = true;
    genome.hash_and_store();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("Size of genome: 0\n"), std::string::npos);
    EXPECT_NE(err.find("shortest is 18446744073709551615"), std::string::npos);
    const std::string path = dir.path("empty.gen");
    save(genome, path);
    const std::string expected = "Version 1.1\nnproc,iproc: 1 0\nstart,end: 0 0\nread_all: 1\n" + raw<uint64_t>(0) +
                                 raw<int32_t>(4) + raw<uint64_t>(0) + std::string(12, '\0') + raw<uint64_t>(0) +
                                 "\n1\nend 0\n";
    EXPECT_EQ(test_support::read_file(path), expected);
    auto read = load(path);
    EXPECT_EQ(read->NAMES, (std::vector<ChromosomeEntry>{{"end", 0}}));
    EXPECT_EQ(read->size(), 0u);
    EXPECT_EQ(read->GetString(0, 1), "");
}

TEST_F(FileTest, LayoutOfASmallGenome) {
    auto built = build_indexed(std::string(TALVOR_TEST_DATA) + "/genome/acgt.fa");
    const std::string path = dir.path("acgt.gen");
    save(*built, path);
    // ACGT (key 27) at 0 and 4, CGTA (108) at 1, GTAC (177) at 2, TACG (198) at 3.
    auto record = [](uint64_t key, uint32_t count) { return raw<uint64_t>(key) + raw<uint32_t>(count); };
    // The positions stand before the records and carry no key, so a list is found by adding up the
    // counts ahead of it: 0 and 4 belong to key 27, then one position each to 108, 177 and 198, 5
    // in all. A record with count 0 ends the records; key 0 could not mark the end, because AAAA
    // has that key. In the packed word the first base is in the top nibble.
    const std::string expected = "Version 1.1\nnproc,iproc: 1 0\nstart,end: 0 0\nread_all: 1\n" + raw<uint64_t>(4) +
                                 raw<int32_t>(4) + raw<uint64_t>(5) + raw<uint64_t>(0) + raw<uint64_t>(4) +
                                 raw<uint64_t>(1) + raw<uint64_t>(2) + raw<uint64_t>(3) + record(27, 2) +
                                 record(108, 1) + record(177, 1) + record(198, 1) + std::string(12, '\0') +
                                 raw<uint64_t>(8) + raw<uint32_t>(0x01230123) + "\n2\nacgt 0\nend 8\n";
    EXPECT_EQ(test_support::read_file(path), expected);
}

TEST_F(FileTest, ReadAndSaveInOneRun) {
    // AAAA has four positions and is emptied, while TGCA at 10 and 14 has exactly two and stays:
    // the limit itself is still allowed. That is why the second file's key count is lower by just
    // one.
    gMAX_HASH_SIZE = 2;
    auto built = build_indexed(dir.write("a.fa", ">x\nAAAAAAACGTTGCATGCA\n"));
    const std::string first = dir.path("first.gen");
    save(*built, first);
    gREAD = true;
    // The pointers from c_str() hold only as long as the strings do, so first and second are named
    // locals that outlast LoadGenome and are not changed after this.
    gREAD_FN = first.c_str();
    gSAVE = true;
    const std::string second = dir.path("second.gen");
    gSAVE_FN = second.c_str();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Vastrel genome;
    genome.use("ignored.fa", 0, 0);
    genome.LoadGenome();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("\tReading from file: " + first + " and iproc:0 nproc:1\n"), std::string::npos);
    EXPECT_NE(err.find("\tFinished reading file " + first + ".\n"), std::string::npos);
    EXPECT_NE(err.find("\tSaving to file: " + second + "\n"), std::string::npos);
    EXPECT_EQ(err.find("Hashing"), std::string::npos);
    std::string a = test_support::read_file(first), b = test_support::read_file(second);
    const size_t section = a.find("read_all: 1\n") + 12;
    // Only the key count may differ: the emptied key is gone.
    EXPECT_EQ(b.substr(section, 8), raw<uint64_t>(built->hash_index.size() - 1));
    // Both key counts are blanked with eight zero bytes so that the rest can be compared byte for
    // byte. This also shows that an emptied key gets no record in the first file, since the second
    // was written from an index that lacks it.
    a.replace(section, 8, 8, '\0');
    b.replace(section, 8, 8, '\0');
    EXPECT_EQ(a, b);
}

TEST_F(FileTest, NamesTheWriterCanProduce) {
    // The three names are one longer than the 200 characters kept, an empty one, and one with a
    // tab. The empty name is the delicate one, since a table line is the name, a blank and the
    // start, and nothing is left before the blank.
    const std::string long_name(2000, 'q');
    const std::string a = dir.write("a.fa", ">" + long_name + "\nACGTA\n>\nCC\n>tab\there\nGG\n");
    auto built = build_indexed(a);
    EXPECT_EQ(built->NAMES[0].first, long_name.substr(0, 200));
    EXPECT_EQ(built->NAMES[1].first, "");
    EXPECT_EQ(built->NAMES[2].first, "tab_here");
    const std::string path = dir.path("g.gen");
    save(*built, path);
    EXPECT_EQ(load(path)->NAMES, built->NAMES);
}

// A file saved while tabs stayed in names reads back with the name rule of
// the build applied: the tab becomes "_".
TEST_F(FileTest, TabInASavedNameReadsAsUnderscore) {
    auto built = build_indexed(dir.write("a.fa", ">c1\nACGTA\n>tab_here\nGG\n"));
    const std::string path = dir.path("g.gen");
    save(*built, path);
    std::string bytes = test_support::read_file(path);
    // The chromosome table is at the end of the file, so the search runs from the back. The start
    // is 5 because c1 has five bases, and offset 3 within the match is the underscore; swapping
    // one byte for one leaves the other offsets alone.
    const size_t at = bytes.rfind("tab_here 5\n");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = '\t';
    test_support::write_file(path, bytes);
    EXPECT_EQ(load(path)->NAMES, built->NAMES);
}

TEST_F(FileTest, AnyMinorVersionReads) {
    auto built = build_indexed(dir.write("a.fa", "ACGTACGT\n"));
    const std::string path = dir.path("g.gen");
    save(*built, path);
    std::string bytes = test_support::read_file(path);
    // The replacement has the same 11 characters as "Version 1.1", so only the minor number
    // changes and the sections stay where they were.
    bytes.replace(0, 11, "Version 1.7");
    test_support::write_file(path, bytes);
    EXPECT_EQ(load(path)->NAMES, built->NAMES);
}

TEST_F(FileTest, BinaryBytesAfterTheHeaderAreNotSwallowed) {
    auto built = build_indexed(dir.write("a.fa", "ACGTACGT\n"));
    const std::string path = dir.path("g.gen");
    save(*built, path);
    std::string bytes = test_support::read_file(path);
    const size_t section = bytes.find("read_all: 1\n") + 12;
    // A parser that skips white space after the last header line would eat these eight bytes and
    // read every later field from the wrong offset. The load also shows that the index is taken
    // from the records, as the key count is now far from the true number.
    bytes.replace(section, 8, "\n \t\r\v\f \n");   // a key count that looks like white space
    test_support::write_file(path, bytes);
    EXPECT_EQ(index_of(*load(path)), index_of(*built));
}

TEST_F(FileTest, HeaderMessagesEndTheRun) {
    auto built = build_indexed(dir.write("a.fa", "ACGTACGT\n"));
    const std::string path = dir.path("g.gen");
    save(*built, path);
    const std::string good = test_support::read_file(path);
    // The body is kept intact and joined to each header below, so that the header is the only
    // thing that can stop the reading.
    const std::string body = good.substr(good.find("read_all: 1\n") + 12);
    struct Case {
        std::string header;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"Version 2.0\nnproc,iproc: 1 0\nstart,end: 0 0\nread_all: 1\n",
         "ERROR:  Improper formatting for saved genome on first line"},
        {"Version 1.1\nnproc,iproc: 1\nstart,end: 0 0\nread_all: 1\n",
         "ERROR:  Improper formatting for saved genome on first line"},
        {"Version 1.1\nnproc,iproc: 1 5\nstart,end: 0 0\nread_all: 1\n",
         "ERROR:  Invalid number of processors with MPI when reading genome"},
        {"Version 1.1\nnproc,iproc: 1 0\nstart,end: 0\nread_all: 1\n",
         "ERROR:  Could not determine genome start or end"},
        {"Version 1.1\nnproc,iproc: 1 0\nstart,end: 0 0\nread_all:\n", "ERROR: Could not identify read_all flag"},
    };
    for (const Case& c : cases) {
        test_support::write_file(path, c.header + body);
        // Each run happens in a child process, so the exit does not end the test program. Status
        // 255 is what the system reports for exit(-1), of which only the low eight bits are kept.
        EXPECT_EXIT(read_plainly(path), testing::ExitedWithCode(255), c.message + "\n") << c.header;
    }
}

TEST_F(FileTest, ProcessLineWithLargeMemoryOption) {
    auto built = build_indexed(dir.write("a.fa", "ACGTACGT\n"));
    const std::string path = dir.path("g.gen");
    save(*built, path);
    gMPI_LARGEMEM = true;
    EXPECT_EQ(load(path)->NAMES, built->NAMES);   // the writer's "1 0" reads with the option too
    std::string bytes = test_support::read_file(path);
    // The first "1 0" in the file is the one on the process line, because the version line before
    // it has no blank after a 1. Swapped, it names process 1 of 0, which is refused with the
    // option on as well.
    bytes.replace(bytes.find("1 0"), 3, "0 1");
    test_support::write_file(path, bytes);
    EXPECT_EXIT(read_plainly(path), testing::ExitedWithCode(255),
                "ERROR:  Invalid number of processors with MPI when reading genome");
}

TEST_F(FileTest, UnopenableFiles) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        Vastrel genome;
        genome.readGen(dir.path("missing.gen").c_str());
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, "Could not open Genome read file");
    }
    // Both captures are taken back before the second half, because save starts a stderr capture of
    // its own.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Trying to open: >" + dir.path("missing.gen") + "<\n");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("File wouldn't open: No such file or directory\n"),
              std::string::npos);

    auto built = build_indexed(dir.write("a.fa", "ACGTACGT\n"));
    // The two directions fail with different types: readGen throws an Exception, saveGen a
    // std::string when the file cannot be opened. A catch for one does not see the other.
    try {
        save(*built, dir.path("no/such/g.gen"));
        ADD_FAILURE();
    } catch (const std::string& message) {
        EXPECT_EQ(message, "Could not open Genome save file");
    }
}

TEST_F(FileTest, FailedWriteIsAnError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::string bases;
    // /dev/full opens like a normal file and fails on writing, so the error has to be noticed
    // after the open. The packed bases alone take 20000 / 8 * 4 = 10000 bytes, which keeps the
    // output from being a few bytes only.
    for (int i = 0; i < 20000; ++i) bases += "ACGT"[(i * 7 + i / 3) % 4];
    auto built = build_indexed(dir.write("a.fa", bases + "\n"));
    try {
        save(*built, "/dev/full");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, "Could not write Genome save file /dev/full: No space left on device");
    }
}

// ---------------------------------------------------------------------------
// Damaged files: each refused with a message naming the file, no crash.

class DamagedFileTest : public FileTest {
protected:
    void SetUp() override {
        FileTest::SetUp();
        // The good file has 12 + 7 = 19 bases in 3 words. No k-mer crosses a header, so there are
        // 9 + 4 = 13 positions, spread over 12 keys, as only ACGT occurs twice (at 0 and 4).
        auto built = build_indexed(dir.write("a.fa", ">c1\nACGTACGTTTGA\n>c2\nCCATGGA\n"));
        path = dir.path("g.gen");
        save(*built, path);
        good = test_support::read_file(path);
        header_end = good.find("read_all: 1\n") + 12;
        positions = built->num_positions;
        words = built->size() / 8;
    }
    // Offsets of the sections of the good file.
    size_t positions_at() const { return header_end + 20; }
    // Ahead of the positions are 20 bytes: the key count (8), the mer size (4) and the position
    // count (8). Each position takes 8 bytes, so with 13 of them the records begin 124 bytes after
    // the header.
    size_t records_at() const { return positions_at() + 8 * positions; }
    size_t genome_at() const {
        // A record is an 8-byte key and a 4-byte count. The walk steps over records until it meets
        // the zero count that ends them, then passes that one too; the key count in the file is
        // not used, as it may include emptied keys.
        size_t at = records_at();
        while (good.substr(at + 8, 4) != std::string(4, '\0')) at += 12;
        return at + 12;
    }
    // Past the 8-byte base count and the packed words. The byte at this offset is the line feed
    // before the table, so text put here has to bring its own.
    size_t table_at() const { return genome_at() + 8 + 4 * words; }

    struct Case {
        std::string bytes;
        std::string problem;
    };
    std::vector<Case> hostile_cases() const {
        // Overwrites as many bytes as it is given, so the file keeps its length and later offsets
        // stay valid. Each case thus departs from the good file in one place.
        auto patched = [&](size_t at, const std::string& bytes) {
            std::string copy = good;
            copy.replace(at, bytes.size(), bytes);
            return copy;
        };
        const std::string before_table = good.substr(0, table_at());
        // The values sit at the edges of the rules. Position 19 is the first past the 19 bases,
        // though the padded words reach 24. Cut to 32 bits, 2^32 + 1 would become 1, a valid
        // position, so the message must show the full number. An end of 25 exceeds the 24 packed
        // places, while 16 and 12 need only two words where the file has three.
        return {
            {patched(header_end + 8, raw<int32_t>(0)), "the mer size 0 is not between 1 and 32"},
            {patched(header_end + 8, raw<int32_t>(33)), "the mer size 33 is not between 1 and 32"},
            {patched(header_end + 12, raw<uint64_t>(uint64_t{1} << 60)), "k-mer positions but is shorter than that"},
            {patched(header_end + 12, raw<uint64_t>(positions - 1)), "the k-mer counts"},
            {patched(records_at() + 8, raw<uint32_t>(1000000)), "add up to more than the positions"},
            {patched(records_at() + 12, raw<uint64_t>(0)), "the k-mer keys do not ascend"},
            {patched(positions_at(), raw<uint64_t>(19)), "k-mer position 19 lies outside the genome"},
            // Beyond 32 bits: the compact form gives way to the wide one.
            {patched(positions_at() + 8 * (positions - 1), raw<uint64_t>((uint64_t{1} << 32) + 1)),
             "k-mer position 4294967297 lies outside the genome"},
            {patched(genome_at(), raw<uint64_t>(uint64_t{1} << 62)), "needs more packed bases than the file holds"},
            {patched(genome_at(), raw<uint64_t>(12)), "is not a multiple of 8"},
            {before_table + "\n-1\nend 0\n", "at least the sentinel"},
            {before_table + "\n0\n", "at least the sentinel"},
            {before_table + "\n99999999\nend 0\n", "is longer than the file"},
            {before_table + "\nthree\nend 0\n", "no entry count"},
            {before_table + "\n3\nc1 0\nc2 12\nend 9\n", "the starts decrease"},
            {before_table + "\n3\nc1 0\nc2 12\nend 25\n", "the start lies beyond the stored bases"},
            {before_table + "\n3\nc1 0\nc2 x\nend 19\n", "has no valid start"},
            {before_table + "\n3\nc1 0\nc2\nend 19\n", "has no start"},
            {before_table + "\n3\nc1 0\nc2 -4\nend 19\n", "has no valid start"},
            {before_table + "3\nc1 0\nc2 12\nend 19\n", "no line end follows the packed bases"},
            {before_table + "\n3\nc1 5\nc2 12\nend 19\n", "line 1: the first chromosome starts at 5, not at 0"},
            {before_table + "\n3\nc1 0\nc2 12\nend 16\n",
             "the chromosome table's end 16 does not match the 3 packed words"},
            {before_table + "\n3\nc1 0\nc2 12\nend 12\n",
             "the chromosome table's end 12 does not match the 3 packed words"},
            {patched(good.find("start,end: 0 0"), "start,end: 1 0"),
             "the start,end line 1 0 does not begin at 0 for the whole genome"},
            {patched(good.find("start,end: 0 0\nread_all: 1"), "start,end: 7 3\nread_all: 0"),
             "the start,end line 7 3 begins after its end"},
        };
    }

    // Leaves the bytes in the file at path, so a later load(path) reads the same content. An empty
    // result means that the file was accepted.
    std::string refuse(const std::string& bytes, bool compact = false) {
        test_support::write_file(path, bytes);
        return read_failure(path, compact);
    }
    std::string path, good;
    size_t header_end = 0;
    // Counts of positions and packed words, not offsets; the functions above turn them into
    // offsets.
    uint64_t positions = 0, words = 0;
};

// The longest cut tried drops two bytes and turns "end 19" into "end 1", which lies before the
// start of c2. Dropping one byte loses only the line feed and must still read. The comparison of
// rfind(..., 0) with 0 asks whether the message begins with that text.
TEST_F(DamagedFileTest, CutAnywhereAfterTheHeader) {
    // Only the final line feed may go.
    for (size_t cut = header_end; cut + 1 < good.size(); ++cut) {
        const std::string message = refuse(good.substr(0, cut));
        EXPECT_EQ(message.rfind("Damaged genome file " + path + ": ", 0), 0u) << cut << ": " << message;
    }
    EXPECT_EQ(refuse(good.substr(0, good.size() - 1)), "");
    EXPECT_EQ(refuse(good), "");
}

TEST_F(DamagedFileTest, HostileContent) {
    // The hostile tables are written out by hand around these starts and this end. If the input in
    // SetUp changes, this stops the run before the cases fail for the wrong reason.
    ASSERT_EQ(good.substr(table_at()), "\n3\nc1 0\nc2 12\nend 19\n");
    const std::vector<Case> cases = hostile_cases();
    for (const Case& c : cases) {
        const std::string message = refuse(c.bytes);
        EXPECT_EQ(message.rfind("Damaged genome file " + path + ": ", 0), 0u) << c.problem << ": " << message;
        EXPECT_NE(message.find(c.problem), std::string::npos) << c.problem << ": " << message;
    }
}

// The compact form reads the index on as many threads as the run has, and
// gives way to the wide one where the file does not plainly fit it: either
// way a damaged file is refused with the wide reading's message.
TEST_F(DamagedFileTest, CompactReadingOnSeveralThreadsRefusesAlike) {
    std::vector<std::string> files = {good, good.substr(0, good.size() - 1)};
    for (size_t cut = header_end; cut + 1 < good.size(); ++cut) files.push_back(good.substr(0, cut));
    for (const Case& c : hostile_cases()) files.push_back(c.bytes);
    for (const int32_t threads : {1, 3, 8}) {
        for (const std::string& file : files) {
            gNUM_THREADS = 1;
            // The wide reading on one thread sets the expected message for each file, an empty one
            // for the two that are sound. The compact reading must then give the same text
            // whatever the thread count, so which thread meets the damage first must not show.
            const std::string wide = refuse(file);
            gNUM_THREADS = threads;
            EXPECT_EQ(refuse(file, true), wide) << threads << " threads, " << file.size() << " bytes";
        }
    }
}

// What a consistent file may hold: an empty chromosome, a window of the
// genome that begins at or before its end.
TEST_F(DamagedFileTest, ConsistentTablesAndWindowsAreRead) {
    // In the first table c1 is empty, in the second c2 is: equal starts are allowed, only falling
    // ones are refused. The third file has a window from 0 to 9 with read_all off, and its
    // replacement keeps the 26 characters of the original lines.
    const std::string before_table = good.substr(0, table_at());
    const std::vector<std::string> files = {
        before_table + "\n3\nc1 0\nc2 0\nend 19\n",
        before_table + "\n3\nc1 0\nc2 19\nend 19\n",
        std::string(good).replace(good.find("start,end: 0 0\nread_all: 1"), 26, "start,end: 0 9\nread_all: 0"),
    };
    for (const std::string& file : files) EXPECT_EQ(refuse(file), "") << file.substr(0, 60);
}

// Positions of a key out of order are no damage the file can show, but the
// index must not be taken for one whose lists ascend.
TEST_F(DamagedFileTest, PositionsOutOfOrderLoadWithoutTheAscendingMark) {
    EXPECT_TRUE(load(path)->positions_ascend());
    uint64_t first = 0;   // index of the first position of the first key with two
    // Adds up the counts of the records passed, which gives the place of the key's list among the
    // positions. The count is copied with memcpy because records of 12 bytes after a text header
    // need not be aligned. A zero count is the end mark, and the assertion stops the walk there.
    for (size_t record = records_at();; record += 12) {
        uint32_t count;
        std::memcpy(&count, good.data() + record + 8, 4);
        ASSERT_NE(count, 0u) << "no key with two positions";
        if (count >= 2) break;
        first += count;
    }
    std::string swapped = good;
    // Exchanges the two 8-byte positions of the key, so that ACGT lists 4 before 0. Both are still
    // inside the genome and the counts still add up, so the file is accepted.
    const size_t at = positions_at() + 8 * first;
    swapped.replace(at, 16, good.substr(at + 8, 8) + good.substr(at, 8));
    EXPECT_EQ(refuse(swapped), "");
    EXPECT_FALSE(load(path)->positions_ascend());
}

TEST(GenomeFileHeader, ParsesTheFourLines) {
    index_defaults();
    const std::string text = "Version 1.3\nnproc,iproc: 1 0\nstart,end: 5 9\nread_all: 0\nrest";
    // The stream reads straight from the string's buffer, so text must outlive it. The mode is
    // read only, so nothing is written through the const_cast.
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    GenomeFileHeader header;
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_genome_file_header(f, header), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "0/1\n");
    EXPECT_EQ(header.minor, 3);
    EXPECT_EQ(header.start, 5u);
    EXPECT_EQ(header.end, 9u);
    EXPECT_FALSE(header.read_all);
    // The next byte is the first one after the fourth line feed: the parser has taken the header
    // and nothing beyond it, which the binary sections of a real file depend on.
    EXPECT_EQ(std::fgetc(f), 'r');
    std::fclose(f);
}

}   // namespace
