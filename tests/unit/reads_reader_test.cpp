// The read-file reader: file list, format detection, counting, skipping,
// batches, read numbering and the reader's lifetime.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <random>
#include <thread>

#include "reads_test_util.h"

using reads_test::batch_sizes;
using reads_test::read_all;
using reads_test::repeat_records;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Names carry the reads_reader prefix, and most tests write the file they need themselves. Tests
// that need a FIFO, a pipe or a directory create it in place.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::talvor_defaults(); }
    static std::string file(const std::string& name, const std::string& text) {
        return reads_test::scratch_file("reads_reader", name, text);
    }
};

// One record is 15 bytes long; the test of changed files relies on that size.
const char* kFastqRecord = "@r\nACGT\n+\nIIII\n";
// Two groups of four, so one line is a read of two positions.
const char* kPrbLine = "40 0 0 0 0 40 0 0\n";
// Four leading fields and one group of intensities, a read of one position. The tab after the
// first number marks the format.
const char* kIntLine = "1\t1\t5\t7\t10\t0\t0\t0\n";
const char* kFastaRecord = ">r\nACGT\n";

TEST_F(ReaderTest, SplitsTheFileListAtCommasBlanksQuotesAndLineFeeds) {
    // The closing quote and the line feed stand side by side, so a run of separators must not
    // produce an empty name.
    SeqReader reader("a.fq,b.fq c.fq\"d.fq\"\ne.fq");
    EXPECT_EQ(*reader.GetSeqFileVector(), (std::vector<std::string>{"a.fq", "b.fq", "c.fq", "d.fq", "e.fq"}));
    EXPECT_EQ(reader.GetNumSeqFiles(), 5u);

    SeqReader twice("x,x");
    EXPECT_EQ(twice.GetNumSeqFiles(), 2u);  // a name given twice is read twice
}

TEST_F(ReaderTest, ListsFoundFilesAtVerbosityTwo) {
    gVERBOSE = 2;
    CaptureStdout();
    SeqReader reader("a b");
    EXPECT_EQ(GetCapturedStdout(), "Found:\n\ta\n\tb\n");

    CaptureStdout();
    // A list of nothing but separators holds no names, yet the heading is still printed.
    SeqReader none(",,,");
    EXPECT_EQ(GetCapturedStdout(), "Found:\n");
    EXPECT_EQ(none.GetNumSeqFiles(), 0u);
}

TEST_F(ReaderTest, DetectsTheFormatFromTheFirstCharacterAndField) {
    struct Case {
        const char* text;
        uint32_t type;
    } cases[] = {
        {"@anything at all\n", kFastqFile},
        {">r\nACGT\n", kFastaFile},
        {"40 0 0 0\n", kPrbFile},
        {"1\t2\t3\t4\t5\n", kIntFile},
        {"", kIntFile},
        {"12\t3 4\n", kIntFile},     // the tab comes first
        {"12 3\t4\n", kPrbFile},     // the blank comes first
        {"12\n3 4\n", kIntFile},     // the first line decides
        {"\n40 0 0 0\n", kPrbFile},           // ... the first one that is not empty
        {"\r\n\n40 0 0 0\n", kPrbFile},
        {"\n\n1\t2\t3\t4\t5\n", kIntFile},
        {"\n\r\n", kIntFile},                // empty lines only, like an empty file
    };
    SeqReader reader;
    for (const Case& c : cases) {
        // The same name is written again for each case, so the type can come from the content
        // alone.
        std::string name = file("detect", c.text);
        // The two overloads must agree: one takes a name and returns the type, the other looks at
        // reader.file and stores the result in file_type.
        EXPECT_EQ(reader.find_type(name), c.type) << c.text;
        reader.file = name;
        reader.find_type();
        EXPECT_EQ(reader.file_type, c.type) << c.text;
    }
}

TEST_F(ReaderTest, DetectionReadsOnlyAsFarAsItNeeds) {
    // A pipe whose writer keeps it open: detection must decide from the
    // first bytes instead of waiting for the end of the data.
    std::string fifo = "reads_reader_detect.fifo";
    ::unlink(fifo.c_str());
    // mkfifo fails if the name exists, so anything left over from an earlier run is unlinked
    // first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::promise<void> detected;
    std::thread writer([&] {
        // Opening a FIFO for writing blocks until some reader opens it, which is why the writer
        // needs its own thread.
        int fd = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // There is no line feed in these bytes. The tab after 40 is enough to settle on INT.
        ASSERT_EQ(::write(fd, "40\t1 2", 6), 6);
        // Keeps the write end open until detection has finished. The limit lets the test end even
        // if find_type waits for the end of the data; the elapsed time then exceeds the 5 seconds
        // allowed below.
        detected.get_future().wait_for(std::chrono::seconds(10));
        ::close(fd);
    });
    SeqReader reader;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.find_type(fifo), kIntFile);
    // Releases the writer before the join, which would otherwise last until the writer's 10
    // seconds ran out.
    detected.set_value();
    writer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ::unlink(fifo.c_str());
}

// Counting and loading report a missing file differently: GetNumSeqs names it on stderr and
// throws, while use throws without printing. The whole message is compared, including the number
// after the colon, so changing that text in the reader means changing it here.
TEST_F(ReaderTest, UnreadableFilesThrowTheReadersError) {
    SeqReader reader;
    CaptureStderr();
    try {
        reader.GetNumSeqs("reads_reader_missing.fq");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, "!!src/SeqReader:184 Invalid File");
    }
    EXPECT_EQ(GetCapturedStderr(), "Bad file is reads_reader_missing.fq\n");

    CaptureStderr();
    try {
        reader.use("reads_reader_missing.fq", 0);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, "!!src/SeqReader:146 Invalid File");
    }
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(ReaderTest, RefusesFilesThatAreNotRegularWithoutOpeningThem) {
    const std::string fifo = "reads_reader_refused.fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // Gives the read end of an unnamed pipe a path that can be opened by name. The write end stays
    // open in this process, so a read from the pipe would block instead of seeing the end of the
    // data.
    const std::string pipe = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
    for (const std::string& name : {fifo, pipe, std::string("/dev/null")}) {
        // Opening the FIFO or reading the pipe would wait for data that never
        // comes, so the reader runs on a thread of its own, and the test
        // ends the program if that thread hangs.
        auto refusals = std::async(std::launch::async, [&name] {
            std::vector<std::string> messages;
            SeqReader reader;
            // The unary plus turns each lambda into a plain function pointer. The list needs one
            // common type, and two lambdas never share one.
            for (auto action : {+[](SeqReader& r, const std::string& n) { r.GetNumSeqs(n); },
                                +[](SeqReader& r, const std::string& n) { r.use(n, 0); }}) {
                try {
                    action(reader, name);
                    messages.push_back("no exception");
                } catch (const Exception& e) {
                    messages.push_back(e.message);
                }
            }
            // A refused file must leave nothing behind to hand out. A stray read would add a third
            // message and fail the comparison below.
            if (reader.GetNextSequence() != nullptr) messages.push_back("a read after the refusal");
            return messages;
        });
        if (refusals.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::fprintf(stderr, "FAILED: %s was opened and waited on\n", name.c_str());
            // The future of std::async waits for its thread when destroyed, so an ordinary test
            // failure would hang here as well. _Exit leaves without running destructors.
            std::_Exit(1);
        }
        const std::string refusal = "Could not read file " + name +
                                    ": not a regular file (a pipe, FIFO or device cannot be counted and then read"
                                    " again; save the reads to a file first)";
        // Both the count and the load must refuse, with the same text.
        EXPECT_EQ(refusals.get(), (std::vector<std::string>{refusal, refusal})) << name;
    }
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    ::unlink(fifo.c_str());
}

TEST_F(ReaderTest, ReadErrorsAreNotTakenForTheEndOfTheData) {
    ::mkdir("reads_reader_dir.fq", 0700);
    // The result of mkdir is ignored, so a directory left by an earlier run serves as well. The
    // check asks just that the message names the path, since the wording may depend on the system.
    SeqReader reader;
    for (auto action : {+[](SeqReader& r) { r.GetNumSeqs("reads_reader_dir.fq"); },
                        +[](SeqReader& r) { r.use("reads_reader_dir.fq", 0); }}) {
        try {
            action(reader);
            FAIL() << "no exception";
        } catch (const Exception& e) {
            EXPECT_NE(e.message.find("reads_reader_dir.fq"), std::string::npos) << e.message;
        }
    }
}

// FASTQ counts lines divided by four, FASTA counts header lines, and PRB and INT count lines.
TEST_F(ReaderTest, CountsReadsPerFormat) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t count;
    } cases[] = {
        {"fastq", repeat_records(kFastqRecord, 3), 3},
        {"fastq_no_lf", repeat_records(kFastqRecord, 3) + "@r\nACGT\n+\nIIII", 4},  // the last line counts
        {"fastq_4n_plus_2", repeat_records(kFastqRecord, 2) + "@r\nAC\n", 2},
        {"fasta", ">a\nAC\nGT\n>b\n\n>c\nA\n", 3},
        {"fasta_header_no_lf", ">a\nAC\n>b", 2},
        {"prb", repeat_records(kPrbLine, 5), 5},
        {"prb_no_lf", repeat_records(kPrbLine, 4) + "40 0 0 0", 5},
        {"int", repeat_records(kIntLine, 7), 7},
        {"empty", "", 0},
        {"crlf_fastq", "@r\r\nAC\r\n+\r\nII\r\n@s\r\nAC\r\n+\r\nII", 2},
    };
    // One reader counts files of different formats in turn, so a count must not depend on the file
    // before it.
    SeqReader reader;
    for (const Case& c : cases) EXPECT_EQ(reader.GetNumSeqs(file(c.name, c.text)), c.count) << c.name;
}

// Files of 4 MiB and more are counted in parts on several threads; the
// largest size here gives five parts.
TEST_F(ReaderTest, CountingAgreesWithAPlainCountOnRandomFiles) {
    // A fixed seed makes mt19937 give the same files on every run, so a failure can be repeated.
    std::mt19937 random(11);
    // Line feeds and '>' are frequent on purpose. Whether a '>' opens a record depends on the byte
    // before it, and that byte may belong to another thread's part.
    const char alphabet[] = {'\n', '>', 'A', '\r', '@'};
    const int32_t threadsBefore = gNUM_THREADS;
    // 20971523 is five times 4 MiB plus 3 bytes, while 2621441 stays below the limit for
    // splitting.
    for (size_t size : {size_t(1), size_t(17), size_t(4095), size_t(70000), size_t(2621441), size_t(20971523)}) {
        for (char first : {'>', '@'}) {
            // The first character is fixed because it decides the format and with it the counting
            // rule.
            std::string text(1, first);
            for (size_t i = 1; i < size; ++i) text += alphabet[random() % 5];
            uint64_t lines = 0, headers = 0;
            for (size_t i = 0; i < text.size(); ++i) {
                lines += text[i] == '\n';
                headers += text[i] == '>' && (i == 0 || text[i - 1] == '\n');
            }
            // An unfinished last line counts as a line. A file holding just '@' has one line, and
            // 1 / 4 gives no reads; a file holding just '>' has one header and gives one.
            lines += text.back() != '\n';
            uint32_t expected = first == '>' ? headers : lines / 4;
            const std::string name = file("random_count", text);
            // The result must not depend on the number of threads, so each file is counted with
            // one and with five.
            for (const int32_t threads : {1, 5}) {
                gNUM_THREADS = threads;
                SeqReader reader;
                EXPECT_EQ(reader.GetNumSeqs(name), expected) << size << first << " threads " << threads;
            }
        }
    }
    // The thread count is a global that other code reads too. The loops use EXPECT, which does not
    // leave the test early, so this line is reached after a mismatch as well.
    gNUM_THREADS = threadsBefore;
}

TEST_F(ReaderTest, YieldsAsManyReadsAsItCountsAcrossBatchEdges) {
    const std::pair<const char*, std::string> formats[] = {
        {"fastq", kFastqRecord}, {"fasta", kFastaRecord}, {"prb", kPrbLine}, {"int", kIntLine}};
    for (const auto& [format, record] : formats) {
        // The sizes sit around the batch limit of 1024: one short of it, exactly full, one over,
        // and two full batches. An exactly full batch is the delicate case, since the next load
        // finds no records.
        for (int n : {1, 1023, 1024, 1025, 2048}) {
            std::string name = file(std::string("edges_") + format, repeat_records(record, n));
            // The same reader counts first and loads afterwards, so counting must not disturb the
            // load that follows.
            SeqReader reader;
            EXPECT_EQ(reader.GetNumSeqs(name), static_cast<uint32_t>(n)) << format << n;
            EXPECT_EQ(read_all(reader, name).size(), static_cast<size_t>(n)) << format << n;
        }
    }
}

TEST_F(ReaderTest, HandsOutBatchesOfAtMost1024) {
    const std::pair<const char*, std::string> formats[] = {
        {"fastq", kFastqRecord}, {"fasta", kFastaRecord}, {"prb", kPrbLine}, {"int", kIntLine}};
    for (const auto& [format, record] : formats) {
        std::string name = file(std::string("batches_") + format, repeat_records(record, 2500));
        // 2500 reads make two full batches and a rest of 2500 - 2048 = 452. batch_sizes notes a
        // size whenever a call had to load a new batch and got a read from it.
        EXPECT_EQ(batch_sizes(name), (std::vector<uint32_t>{1024, 1024, 452})) << format;
    }
}

TEST_F(ReaderTest, ReturnsNullOnEveryCallAfterTheLastRead) {
    SeqReader reader;
    auto reads = read_all(reader, file("after_end", repeat_records(kFastqRecord, 2)));
    EXPECT_EQ(reads.size(), 2u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reader.GetNextSequence(), nullptr);
}

// at_end is true from the start, so asking for a read finds nothing to load and gives null without
// a file having been set.
TEST_F(ReaderTest, DefaultReaderIsInitialisedAndYieldsNothing) {
    SeqReader reader;
    EXPECT_EQ(reader.num_reads, 0u);
    EXPECT_TRUE(reader.at_end);
    EXPECT_EQ(reader.GetNumSeqFiles(), 0u);
    EXPECT_EQ(reader.GetNextSequence(), nullptr);
    EXPECT_EQ(reader.PeekNextSequence(), nullptr);
}

TEST_F(ReaderTest, SkipsIntoEveryFormat) {
    std::string prb, intens, fasta, fastq;
    for (int i = 0; i < 10; ++i) {
        // Each record carries its own index, in its value or in its name, so the first read after
        // the skip shows where the reader landed.
        std::string v = std::to_string(i);
        prb += v + " 0 0 0\n";
        intens += "0\t0\t0\t0\t" + v + "\t0\t0\t0\n";
        fasta += ">f" + v + "\nACGT\n";
        fastq += "@q" + v + "\nACGT\n+\nIIII\n";
    }
    SeqReader reader;
    // PRB and INT reads have no name in the file and are named from read_num. Starting at 100
    // tells the running number apart from the position in the file.
    reader.read_num = 100;
    auto prb_reads = read_all(reader, file("skip_prb", prb), 3);
    ASSERT_EQ(prb_reads.size(), 7u);
    EXPECT_EQ(prb_reads[0]->name, "seq103");  // numbering goes on from 100 plus the skip

    // A fresh reader starts its numbering at 0 again; the first one has moved on from 100.
    SeqReader int_reader;
    auto int_reads = read_all(int_reader, file("skip_int", intens), 3);
    ASSERT_EQ(int_reads.size(), 7u);
    EXPECT_EQ(int_reads[0]->name, "seq3");
    EXPECT_EQ(int_reads[0]->pwm[0][0], 1.0f);  // the fourth line holds value 3 for A

    auto fasta_reads = read_all(file("skip_fasta", fasta), 3);
    ASSERT_EQ(fasta_reads.size(), 7u);
    // FASTA and FASTQ names come from the file, so read_num plays no part here.
    EXPECT_EQ(fasta_reads[0]->name, "f3");

    auto fastq_reads = read_all(file("skip_fastq", fastq), 3);
    ASSERT_EQ(fastq_reads.size(), 7u);
    EXPECT_EQ(fastq_reads[0]->name, "q3");
}

TEST_F(ReaderTest, SkippingPastTheEndReportsHowFarItGot) {
    // Twenty lines are to be skipped in a file of ten. The second text is the same without its
    // final line feed and must give the same report.
    std::string ten = repeat_records("40 0 0 0\n", 10);
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"burn_lf", ten},
                                     {"burn_no_lf", ten.substr(0, ten.size() - 1)}}) {
        SeqReader reader;
        CaptureStderr();
        auto reads = read_all(reader, file(name, text), 20);
        // The tenth line counts whether or not it ends with a line feed.
        EXPECT_EQ(GetCapturedStderr(), "***************ERROR!  Closed before we could burn. Only got 11\n") << name;
        EXPECT_TRUE(reads.empty());
        // The number moves on by the whole skip of 20, not by the lines that were found.
        EXPECT_EQ(reader.read_num, 20u);
    }
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"burn_fastq", repeat_records(kFastqRecord, 2)},
                                     {"burn_fasta", repeat_records(kFastaRecord, 2)}}) {
        // FASTQ and FASTA files that end during the skip yield no reads and print nothing.
        CaptureStderr();
        EXPECT_TRUE(read_all(file(name, text), 5).empty()) << name;
        EXPECT_EQ(GetCapturedStderr(), "") << name;
    }
}

TEST_F(ReaderTest, NumbersIlluminaReadsAcrossFiles) {
    std::string first = file("numbering_1.prb", repeat_records(kPrbLine, 3));
    std::string second = file("numbering_2.int", repeat_records(kIntLine, 2));
    // One reader takes both files, and use does not reset read_num, so the numbering carries on
    // from PRB into INT.
    SeqReader reader;
    std::vector<std::string> names;
    for (const std::string& name : {first, second})
        for (auto& read : read_all(reader, name)) names.push_back(read->name);
    // The PRB file's final line feed takes one more number at its end.
    EXPECT_EQ(names, (std::vector<std::string>{"seq0", "seq1", "seq2", "seq4", "seq5"}));
}

TEST_F(ReaderTest, WindowsLineEndsAreLineEnds) {
    // The carriage return must not end up in the name, the bases or the qualities. Kept in the
    // sequence it would also make the length 5 instead of 4.
    auto fastq = read_all(file("crlf.fq", "@r1 x\r\nACGT\r\n+\r\nIIII\r\n"));
    ASSERT_EQ(fastq.size(), 1u);
    EXPECT_EQ(fastq[0]->name, "r1 x");
    EXPECT_EQ(fastq[0]->seq, "ACGT");
    EXPECT_EQ(fastq[0]->qual, "IIII");
    EXPECT_EQ(fastq[0]->length, 4u);

    auto fasta = read_all(file("crlf.fa", ">r1 sample\r\nACGT\r\nNNRY\r\n"));
    ASSERT_EQ(fasta.size(), 1u);
    EXPECT_EQ(fasta[0]->name, "r1 sample");
    EXPECT_EQ(fasta[0]->seq, "ACGTNNRY");
    EXPECT_EQ(fasta[0]->length, 8u);

    auto ints = read_all(file("crlf.int", "0\t0\t0\t0\t1\t2\t3\t4\r\n"));
    ASSERT_EQ(ints.size(), 1u);
    // 4 / (1 + 2 + 3 + 4) is 0.4, so the carriage return after the last number has not spoiled it.
    EXPECT_EQ(ints[0]->pwm[0][3], 0.4f);
}

TEST_F(ReaderTest, ReadsLinesLongerThanTheBufferWhole) {
    // The lines are far longer than this buffer size, so a line must be put together whole however
    // small the setting is.
    gBUFFER_SIZE = 16;
    std::string bases(300000, 'A'), quals(300000, 'I');
    // The short record after the long one shows that the reader is still at a record boundary once
    // the long lines are behind it.
    std::string text = "@long\n" + bases + "\n+\n" + quals + "\n" + kFastqRecord;
    std::string name = file("long_lines.fq", text);
    SeqReader reader;
    EXPECT_EQ(reader.GetNumSeqs(name), 2u);
    auto reads = read_all(reader, name);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]->length, 300000u);
    EXPECT_EQ(reads[1]->name, "r");
    EXPECT_EQ(read_all(name, 1).size(), 1u);  // skipping passes it as well
}

TEST_F(ReaderTest, FreesReadsThatWereNeverHandedOut) {
    // Run under the leak checker: the batch still holds 1023 reads when the
    // reader resets it and when it is destroyed.
    std::string name = file("unhanded.fq", repeat_records(kFastqRecord, 1500));
    SeqReader reader;
    reader.use(name, 0);
    // Taking one read moves its ownership to the caller, which leaves 1023 of the 1024 with the
    // reader.
    auto one = reader.GetNextSequence();
    ASSERT_NE(one, nullptr);
    reader.use(name, 0);  // resets a full batch
    EXPECT_EQ(reader.num_reads, 1024u);
    // A copy takes the file name but none of the loaded reads, so those remain with the reader
    // that loaded them.
    SeqReader copy(reader);
    EXPECT_EQ(copy.num_reads, 0u);
    EXPECT_EQ(copy.file, name);
}

// Record 2001 is bad; it lies in the second batch, at index 976.  Every
// read before it is handed out, then the error comes, then nothing more.
TEST_F(ReaderTest, ParseErrorsComeAfterTheReadsBeforeTheBadRecord) {
    const struct {
        const char* format;
        // Each bad record breaks its own format: a PRB group of three numbers, an INT line with
        // one number after its four leading fields, and a letter outside the FASTA table.
        std::string good, bad;
    } formats[] = {
        {"prb", kPrbLine, "1 2 3\n"},
        {"int", kIntLine, "0\t0\t0\t0\t1\n"},
        {"fasta", kFastaRecord, ">bad\nAC-GT\n"},
    };
    for (const auto& f : formats) {
        // Fifty good records follow the bad one. They must not be handed out after the error.
        const std::string name = file(std::string("bad_record_2001.") + f.format,
                                      repeat_records(f.good, 2000) + f.bad + repeat_records(f.good, 50));
        // With a skip of 1500 the bad record falls into the first batch instead of the second. 500
        // reads come out, and use must not throw before they have been taken.
        for (unsigned skip : {0u, 1500u}) {
            SeqReader reader;
            unsigned handed_out = 0;
            CaptureStderr();
            try {
                reader.use(name, skip);
                while (reader.GetNextSequence()) ++handed_out;
                // ADD_FAILURE lets the test go on to end the stderr capture, where FAIL would
                // return at once. The handler takes any type because FASTA throws a std::string
                // and the Illumina formats an Exception.
                ADD_FAILURE() << "no error in " << f.format;
            } catch (...) {
            }
            // The text is dropped, but the call is needed: GoogleTest allows one stderr capture at
            // a time, and the next round starts another.
            GetCapturedStderr();
            EXPECT_EQ(handed_out, 2000 - skip) << f.format << " skip " << skip;
            // The number counts from the start of the file, so the skip does not change it.
            EXPECT_EQ(reader.failed_record(), 2001u) << f.format << " skip " << skip;
            EXPECT_EQ(reader.num_reads, 0u);
            EXPECT_EQ(reader.GetNextSequence(), nullptr);  // the rest of the file is skipped
        }
    }
}

// The file is reopened for every batch: one that was cut short, grown,
// replaced or removed since the last batch ends the file with an error
// naming it, never as a short file.
TEST_F(ReaderTest, FileChangedBetweenBatchesEndsWithAnError) {
    // 1500 records of 15 bytes are 22500 bytes. The first batch covers 1024 of them, so a second
    // load is needed and must open the file again.
    const std::string text = repeat_records(kFastqRecord, 1500);
    const std::string name = file("changing.fq", text);
    const std::string full = std::to_string(text.size());
    const struct {
        const char* change;
        // A plain function pointer is enough, as the lambdas capture nothing: the path and the
        // text arrive as arguments, and kFastqRecord is a global.
        void (*apply)(const std::string& path, const std::string& text);
        std::string message;
    } cases[] = {
        {"cut short", [](const std::string& path, const std::string& text) { test_support::write_file(path, text.substr(0, 4800)); },
         "Could not read file " + name + ": it changed from " + full + " to 4800 bytes while it was being mapped"},
        {"grown", [](const std::string& path, const std::string& text) { test_support::write_file(path, text + kFastqRecord); },
         "Could not read file " + name + ": it changed from " + full + " to " + std::to_string(text.size() + 15) +
             " bytes while it was being mapped"},
        {"replaced", [](const std::string& path, const std::string& text) {
             // The new file has the same bytes and the same size, and the rename puts it under the
             // old name. A comparison of sizes would miss this, so the reader has to recognise the
             // file itself.
             test_support::write_file(path + ".new", text);
             ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
         },
         "Could not read file " + name + ": it was replaced by another file while it was being mapped"},
        {"removed", [](const std::string& path, const std::string&) { ::unlink(path.c_str()); },
         "Could not open file " + name + " again while it was being mapped: No such file or directory"},
    };
    for (const auto& c : cases) {
        // The previous case left the file altered or gone, so it is written afresh before each
        // reader starts.
        test_support::write_file(name, text);
        SeqReader reader;
        reader.use(name, 0);
        // Uses up the first batch, which was loaded before the change. The call after the change
        // is the first that has to go back to the file.
        for (int i = 0; i < 1024; ++i) ASSERT_NE(reader.GetNextSequence(), nullptr) << c.change;
        c.apply(name, text);
        try {
            reader.GetNextSequence();
            ADD_FAILURE() << "no error when " << c.change;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, c.message);
        }
        // No record is malformed here, so the number is that of the first read that could not be
        // delivered, 1024 + 1.
        EXPECT_EQ(reader.failed_record(), 1025u) << c.change;
        EXPECT_EQ(reader.GetNextSequence(), nullptr) << c.change;
    }
}

TEST_F(ReaderTest, ParsersThatThrowCloseTheirFile) {
    auto open_descriptors = [] {
        int count = 0;
        // F_GETFD fails with -1 on a descriptor that is not open, so the sum is the number of open
        // descriptors below 1024.
        for (int fd = 0; fd < 1024; ++fd) count += ::fcntl(fd, F_GETFD) != -1;
        return count;
    };
    std::string bad_fasta = file("throws.fa", ">a\nAC-\n");
    std::string bad_int = file("throws.int", "0\t0\t0\t0\t1\n");
    // Taken after both files have been written, so that the loop is the one thing between the two
    // counts.
    int before = open_descriptors();
    // Fifty rounds make even a descriptor lost now and then show up in the final count.
    for (int i = 0; i < 50; ++i) {
        SeqReader reader;
        CaptureStderr();
        EXPECT_THROW(reader.use(bad_fasta, 0), std::string);
        // Ends the capture within the round. A capture that stayed open could hold descriptors of
        // its own and distort the count.
        GetCapturedStderr();
        EXPECT_THROW(reader.use(bad_int, 0), Exception);
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ReaderTest, MessagesCarryLongInputWhole) {
    std::string name(100000, 'x');
    SeqReader reader;
    CaptureStderr();
    // The name ends in %s%n, which printf would treat as conversions if the text were used as a
    // format. It must come out unchanged, and its 100000 letters must not be cut.
    EXPECT_THROW(reader.use(file("long_name.fa", ">" + name + "%s%n\nA-\n"), 0), std::string);
    std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("name=>>" + name + "%s%n< and sequence=>A-<"), std::string::npos);
}

TEST_F(ReaderTest, ConsensusOfRowsAndReads) {
    // An even row gives n. Where the highest value is shared, the first base in the order a, c, g,
    // t wins: the second row ties c with g and gives c, and so does the third, where c, g and t
    // are equal.
    ProbRows rows = {{0.25, 0.25, 0.25, 0.25}, {0.1, 0.4, 0.4, 0.1}, {0, 1.0 / 3, 1.0 / 3, 1.0 / 3}, {0.1, 0.1, 0.1, 0.7}};
    EXPECT_EQ(SeqReader::GetConsensus(rows), "ncct");
    Read read = test_support::certain_read("ACNT");
    // The consensus is in lower case although the read was made from capitals, and N comes back as
    // n.
    EXPECT_EQ(SeqReader::GetConsensus(&read), "acnt");
    EXPECT_EQ(SeqReader::GetConsensus(ProbRows{}), "");
}

}  // namespace
