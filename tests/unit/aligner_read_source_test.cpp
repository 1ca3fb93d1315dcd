// The aligner's read source: batches of one file at a time, file switching,
// and the reports of read files that cannot be read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reads/SeqManager.h"
#include "search/ReadSlots.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"
#include "TestSupport.h"

namespace {

// Reads are numbered from 1, so the default of -1 marks none as bad. The bad read has a digit as
// its fifth letter, and the error text quotes the sequence from that digit on.
std::string fasta_reads(int count, int badRead = -1) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += ">r" + std::to_string(i) + "\n";
        text += i == badRead ? "ACGT1ACGTACGT\n" : "ACGTTGCAACGTAC\n";
    }
    return text;
}

std::string fastq_reads(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "@q" + std::to_string(i) + "\nACGTACGT\n+\nIIIIIIII\n";
    return text;
}

// Opens a SeqManager over files the test has just written and takes its batches on the test's own
// thread. Slots for two workers are allocated, so a test can use a range that does not start at 0.
class ReadSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::talvor_defaults();
        // Clearing before resizing drops reads left in the slots, so every slot starts null.
        slots.clear();
        slots.resize(2 * kSlotsPerWorker);
    }

    // Moves to the first readable file before returning. Missing files at the head of the list are
    // therefore reported during this call, and done may already be true afterwards.
    std::unique_ptr<SeqManager> open(const std::string& list) {
        auto source = std::make_unique<SeqManager>(slots, static_cast<uint32_t>(slots.size()), list.c_str());
        source->getNextFile();
        return source;
    }

    // Takes batches into the slots of `worker` until the source is done;
    // returns the batch sizes and frees the reads.
    std::vector<uint32_t> drain(SeqManager& source, uint32_t worker = 0) {
        std::vector<uint32_t> sizes;
        bool done = false;
        // The limit of 100 batches makes a source that never reports its end fail the size check
        // instead of hanging the test.
        while (!done && sizes.size() < 100) {
            const uint32_t n = source.take_batch(worker * kSlotsPerWorker, done);
            sizes.push_back(n);
            for (uint32_t i = 0; i < n; ++i) {
                // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros can't be used in a
                // function that returns a value.
                EXPECT_NE(slots[worker * kSlotsPerWorker + i], nullptr);
                // Names pile up over successive calls; a test that drains several sources must
                // clear them itself.
                names.push_back(slots[worker * kSlotsPerWorker + i]->name);
                slots[worker * kSlotsPerWorker + i].reset();
            }
        }
        return sizes;
    }

    std::vector<std::unique_ptr<Read>> slots;
    // Names in the order the reads were handed out.
    std::vector<std::string> names;
};

// 5000 reads come as 2048 + 2048 + 904, and the 3 reads of the second file follow in a batch of
// their own instead of filling up the 904. The quota is the read count of the current file, not of
// the whole list.
TEST_F(ReadSourceTest, BatchesNeverMixFiles) {
    const std::string a = test_support::write_file("source_a.fa", fasta_reads(5000));
    const std::string b = test_support::write_file("source_b.fa", fasta_reads(3));
    auto source = open(a + "," + b);
    EXPECT_EQ(source->quota, 5000u);
    EXPECT_EQ(drain(*source, 1), (std::vector<uint32_t>{2048, 2048, 904, 3}));
    EXPECT_TRUE(source->done);
    EXPECT_EQ(source->failed_files(), 0u);
    ASSERT_EQ(names.size(), 5003u);
    EXPECT_EQ(names[0], "r1");
    EXPECT_EQ(names[4999], "r5000");
    EXPECT_EQ(names[5000], "r1");
}

TEST_F(ReadSourceTest, FileOfExactlyOneBatch) {
    const std::string a = test_support::write_file("source_2048.fa", fasta_reads(2048));
    auto source = open(a);
    // Starts as true to show that take_batch also clears the flag when more may follow.
    bool done = true;
    EXPECT_EQ(source->take_batch(0, done), 2048u);
    EXPECT_FALSE(done);
    EXPECT_EQ(source->taken, 2048u);
    EXPECT_FLOAT_EQ(source->percent_taken(), 100.0f);
    for (auto& slot : slots) slot.reset();
    // A file that ends exactly on a batch boundary shows its end only on the next call, which
    // returns 0 reads with done set.
    EXPECT_EQ(source->take_batch(0, done), 0u);
    EXPECT_TRUE(done);
    EXPECT_EQ(source->take_batch(0, done), 0u);   // done is final
    EXPECT_TRUE(done);
}

TEST_F(ReadSourceTest, EmptyFileContributesNothing) {
    const std::string empty = test_support::write_file("source_empty.txt", "");
    const std::string b = test_support::write_file("source_after_empty.fq", fastq_reads(2));
    auto source = open(empty + " " + b);
    EXPECT_EQ(source->quota, 0u);
    // The empty file yields a batch of 0 without ending the input. A caller must therefore stop on
    // done, never on a count of 0. The list is split at spaces here, at commas elsewhere.
    EXPECT_EQ(drain(*source), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(source->failed_files(), 0u);
}

TEST_F(ReadSourceTest, MissingFileIsReportedAndSkipped) {
    const std::string b = test_support::write_file("source_present.fa", fasta_reads(2));
    ::testing::internal::CaptureStderr();
    auto source = open("no_such_reads.fa," + b);
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("ERROR(inc/SeqManager.h:313): \n\t"), std::string::npos) << report;
    EXPECT_NE(report.find("Invalid File"), std::string::npos);
    EXPECT_NE(report.find("\n\tIn file no_such_reads.fa\n"), std::string::npos);
    EXPECT_EQ(report.find("At record"), std::string::npos);  // no record was read
    // A missing file yields no batch at all, unlike an empty one, which yields a batch of 0.
    EXPECT_EQ(drain(*source), (std::vector<uint32_t>{2}));
    EXPECT_EQ(source->failed_files(), 1u);
}

TEST_F(ReadSourceTest, EveryFileFailing) {
    ::testing::internal::CaptureStderr();
    auto source = open("missing_1.fa,missing_2.fa");
    ::testing::internal::GetCapturedStderr();
    // With no readable file, the source is already done after opening, and the first take returns
    // 0.
    EXPECT_TRUE(source->done);
    EXPECT_EQ(drain(*source), (std::vector<uint32_t>{0}));
    EXPECT_EQ(source->failed_files(), 2u);
}

TEST_F(ReadSourceTest, ErrorInAFileSkipsItsRestAfterTheReadsBeforeIt) {
    // Read 2500 lies in the third batch of the reader, which the worker's
    // second batch meets; read 5 lies in the first, which opening the file
    // loads.
    const struct {
        int bad;
        std::vector<uint32_t> sizes;
    } cases[] = {{2500, {2048, 451, 5}}, {5, {4, 5}}};
    for (const auto& c : cases) {
        const std::string a = test_support::write_file("source_bad.fa", fasta_reads(3000, c.bad));
        const std::string b = test_support::write_file("source_good.fa", fasta_reads(5));
        // Both cases run in one test, so the names of the first must go before the second is
        // counted.
        names.clear();
        ::testing::internal::CaptureStderr();
        auto source = open(a + "," + b);
        const std::vector<uint32_t> sizes = drain(*source);
        const std::string report = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(sizes, c.sizes) << c.bad;
        EXPECT_NE(report.find("ERROR(inc/SeqManager.h:307): \n\tInvalid Sequence at 1ACGTACGT\n\tIn file: " + a +
                              "\n\tAt record " + std::to_string(c.bad) + "; the rest of the file is skipped.\n"),
                  std::string::npos)
            << report;
        // The reads before the bad one plus the 5 of the good file: 2504 for the first case, 9 for
        // the second.
        ASSERT_EQ(names.size(), static_cast<size_t>(c.bad - 1 + 5));
        // Names are indexed from 0 but numbered from 1, so read bad - 1 sits at index bad - 2.
        // substr(1) drops the leading "r".
        EXPECT_EQ(names[c.bad - 2].substr(1), std::to_string(c.bad - 1));  // the last read before the bad one
        EXPECT_EQ(names[c.bad - 1], "r1");                                  // the next file's first
        EXPECT_EQ(source->failed_files(), 1u);
        EXPECT_TRUE(source->done);
    }
}

// Cut short between two batches: the report names the file, the record it
// stopped at and the reads taken against the reads counted.
TEST_F(ReadSourceTest, FileCutShortWhileTakenIsReported) {
    const std::string a = test_support::write_file("source_cut.fa", fasta_reads(5000));
    const std::string b = test_support::write_file("source_after_cut.fa", fasta_reads(3));
    auto source = open(a + "," + b);
    bool done = false;
    ASSERT_EQ(source->take_batch(0, done), 2048u);
    for (auto& slot : slots) slot.reset();
    // Overwrites the file with 3000 reads after 5000 were counted and 2048 taken. None of the rest
    // is handed out: the next batch is 0, then the 3 reads of the second file follow.
    test_support::write_file(a, fasta_reads(3000));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(drain(*source), (std::vector<uint32_t>{0, 3}));
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("\tIn file " + a + "\n\tAt record 2049; the rest of the file is skipped.\n"
                          "ERROR: \n\tOnly 2048 of the 5000 reads counted in " + a + " were read.\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(source->failed_files(), 1u);
}

// Fewer reads than counted without an error: a damaged FASTQ record that
// the reader drops.
TEST_F(ReadSourceTest, FewerReadsThanCountedAreReported) {
    // q2 has 8 bases but only 3 quality values. It is counted when the file is opened and dropped
    // when read, hence 2 of 3. The file counts as failed although its other reads were delivered.
    const std::string a = test_support::write_file(
        "source_damaged.fq", "@q1\nACGTACGT\n+\nIIIIIIII\n@q2\nACGTACGT\n+\nIII\n@q3\nACGTACGT\n+\nIIIIIIII\n");
    ::testing::internal::CaptureStderr();
    auto source = open(a);
    EXPECT_EQ(drain(*source), (std::vector<uint32_t>{2}));
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("ERROR: \n\tOnly 2 of the 3 reads counted in " + a + " were read.\n"), std::string::npos)
        << report;
    EXPECT_EQ(source->failed_files(), 1u);
}

// Reading ahead on a thread of its own hands out the same batches, and
// writes the same messages in the same order, as reading in take_batch.
TEST_F(ReadSourceTest, ReadingAheadHandsOutWhatTakeBatchReads) {
    const std::string big = test_support::write_file("ahead_big.fa", fasta_reads(5000));
    const std::string few = test_support::write_file("ahead_few.fq", fastq_reads(3));
    const std::string bad = test_support::write_file("ahead_bad.fa", fasta_reads(3000, 2500));
    const std::string empty = test_support::write_file("ahead_empty.txt", "");
    const std::string damaged = test_support::write_file("ahead_damaged.fq", "@q1\nACGT\n+\nII\n" + fastq_reads(2));
    const std::vector<std::string> lists = {
        big + "," + few, "no_such_reads.fa," + few, bad + "," + few, "missing_1.fa,missing_2.fa", empty + " " + few,
        damaged + "," + few,
    };
    // Everything a caller can observe in one run. The defaulted comparison covers each field, so
    // sizes, names, percentages, messages and failures must all agree exactly.
    struct Outcome {
        std::vector<uint32_t> sizes;
        std::vector<std::string> names;
        std::vector<float> percents;
        std::string messages;
        uint32_t failed = 0;
        bool operator==(const Outcome&) const = default;
    };
    // Runs one list from opening to the end. An ahead of 0 means that take_batch does the reading
    // itself.
    const auto run = [&](const std::string& list, uint32_t batch, uint32_t ahead) {
        Outcome outcome;
        names.clear();
        ::testing::internal::CaptureStderr();
        {
            auto source = open(list);
            // The batch size has to be in place before read_ahead starts.
            source->batch = batch;
            if (ahead) {
                EXPECT_TRUE(source->read_ahead(ahead));
            }
            bool done = false;
            while (!done && outcome.sizes.size() < 1000) {
                const uint32_t n = source->take_batch(0, done);
                outcome.sizes.push_back(n);
                // Taken after each batch, so the percentage must reflect the reads handed out and
                // not how far the reading thread has got.
                outcome.percents.push_back(source->percent_taken());
                for (uint32_t i = 0; i < n; ++i) {
                    names.push_back(slots[i]->name);
                    slots[i].reset();
                }
            }
            // The source is destroyed at the end of this block, before the capture is closed, so
            // whatever it writes until then is part of the compared messages.
            outcome.failed = source->failed_files();
        }
        outcome.messages = ::testing::internal::GetCapturedStderr();
        outcome.names = names;
        return outcome;
    };
    for (const std::string& list : lists)
        for (uint32_t batch : {64u, kSlotsPerWorker}) {
            // Reading without a thread sets the reference for this list and batch size. Limits of
            // 1 and 4096 are then compared with it, so the results may not depend on how far ahead
            // the thread gets.
            const Outcome inline_ = run(list, batch, 0);
            for (uint32_t ahead : {1u, 4096u})
                EXPECT_EQ(run(list, batch, ahead), inline_) << list << " batch " << batch << " ahead " << ahead;
        }
}

TEST_F(ReadSourceTest, StopEndsTheInputReadAhead) {
    const std::string a = test_support::write_file("ahead_stop.fa", fasta_reads(9000));
    auto source = open(a);
    ASSERT_TRUE(source->read_ahead(64));
    bool done = false;
    EXPECT_EQ(source->take_batch(0, done), 2048u);
    EXPECT_FALSE(done);
    // 6952 reads are still to come at this point. None of them is handed out after stop, including
    // those already read ahead, and done stays true on further calls.
    source->stop();
    EXPECT_EQ(source->take_batch(0, done), 0u);
    EXPECT_TRUE(done);
    EXPECT_EQ(source->take_batch(0, done), 0u);
    EXPECT_TRUE(done);
}

TEST_F(ReadSourceTest, StopEndsTheInput) {
    const std::string a = test_support::write_file("source_stop.fa", fasta_reads(10));
    auto source = open(a);
    // Stops before the first take and without a reading thread: even the 10 reads of the opened
    // file are withheld.
    source->stop();
    bool done = false;
    EXPECT_EQ(source->take_batch(0, done), 0u);
    EXPECT_TRUE(done);
}

}  // namespace
