// The aligner's run: minimum read length, statistics, and the worker
// threads over the bundled example, including workers that cannot start.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "aligner/AlignerRun.h"
#include "aligner/AlignerWorkers.h"
#include "reference/Vastrel.h"
#include "search/ReadSlots.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"
#include "TestSupport.h"

namespace {

// Reached by going up from the test data directory, so the examples have to keep their place
// relative to it.
const std::string kExamples = std::string(TALVOR_TEST_DATA) + "/../../examples/";

// The settings are globals and carry over from one check to the next, so each step changes only
// what it names. For 101-base reads and 3000000000 genome bases the minimum is 21; the smaller
// bisulfite lambda raises it to 27, and the A-to-I lambda gives 22.
TEST(MinimumReadLength, WorkedValues) {
    test_support::talvor_defaults();
    gSEQ_LENGTH = 101;
    EXPECT_EQ(minimum_read_length(3000000000ull), 21u);
    gSEQ_LENGTH = 36;
    EXPECT_EQ(minimum_read_length(4600000), 15u);
    gSEQ_LENGTH = 101;
    gEvalLambda = 0.3274f;   // bisulfite modes
    EXPECT_EQ(minimum_read_length(3000000000ull), 27u);
    gEvalLambda = 0.4073f;   // A-to-I modes
    EXPECT_EQ(minimum_read_length(3000000000ull), 22u);
    // Replaces the A-to-I value, so that the last check does not mix two modes.
    gEvalLambda = 0.4173f;
    gADJUST = 1.0f;          // after a score-matrix file
    // Four times the 21 of the first check: with a factor of 1 the minimum grows along with the
    // scale.
    EXPECT_EQ(minimum_read_length(3000000000ull), 84u);
    // Leaving gADJUST at 1 would distort the scores of later tests in this process.
    reset_run_settings();
}

TEST(FinalStatistics, Layout) {
    // The "Found" line is not passed in; it is the sum of the two counts, 7 + 3 = 10.
    EXPECT_EQ(final_statistics(1.5, 7, 3, "talvor_out.sam"),
              "\n#Finished.\n"
              "#\tTotal Time: 1.5 seconds.\n"
              "#\tFound 10 sequences.\n"
              "#\tSequences matched: 7\n"
              "#\tSequences not matched: 3\n"
              "#\tOutput written to talvor_out.sam\n");
}

// The example genome, loaded once for all worker tests.
class WorkersTest : public ::testing::Test {
protected:
    // The order matters: mer size, stride and genome name are set before load_genome, and
    // gGenSizeBp is read only after it, because the minimum read length is computed from that
    // size.
    static void SetUpTestSuite() {
        test_support::talvor_defaults();
        gMER_SIZE = 10;
        gGEN_SKIP = 1;
        genome_file_text = kExamples + "reference.fa";
        // genome_file is a plain pointer into genome_file_text. That string is a static member so
        // that the pointer stays valid for the whole suite.
        genome_file = genome_file_text.c_str();
        genome = new Vastrel();
        ASSERT_EQ(load_genome(*genome), 0);
        gGenSizeBp0 = gGenSizeBp;
        gMinReadL = minimum_read_length(gGenSizeBp0);
    }
    static void TearDownTestSuite() {
        delete genome;
        genome = nullptr;
    }

    // Maps the example reads with the given number of workers; returns the
    // SAM text and fills totals and whether every worker started.
    std::string map_example(int32_t workers, ThreadCounts& totals, bool& allStarted,
                            ThreadStarter starter = start_thread) {
        // Set before the slots are allocated and before the batch size is worked out, so that all
        // three belong to the same number of workers.
        gNUM_THREADS = workers;
        alloc_nReads();
        const std::string reads = kExamples + "reads.fq";
        // Takes gReadArray and nReads as they are now, so alloc_nReads has to come first. Each
        // call reads the example from its beginning through a new SeqManager.
        SeqManager source(gReadArray, nReads, reads.c_str());
        source.batch = batch_size(workers);
        source.getNextFile();
        std::ostringstream sam;
        allStarted = run_workers(*genome, source, sam, totals, starter);
        // Comes after run_workers, since the workers use these slots; the SAM text is in its own
        // stream and is not affected.
        clean_nReads();
        return sam.str();
    }

    // Workers may write their results in any order, so outputs are compared as sorted lines.
    // Duplicates are kept, so a read written twice still shows up as a difference.
    static std::vector<std::string> sorted_lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    static Vastrel* genome;
    static std::string genome_file_text;
};

Vastrel* WorkersTest::genome = nullptr;
std::string WorkersTest::genome_file_text;

TEST_F(WorkersTest, AnyNumberOfWorkersWritesTheSameLines) {
    ThreadCounts one;
    bool started = false;
    const std::string single = map_example(1, one, started);
    EXPECT_TRUE(started);
    // Each of the 3000 example reads is counted exactly once, as matched or as unmatched.
    EXPECT_EQ(one.matched + one.unmatched, 3000u);
    EXPECT_GT(one.matched, 2900u);
    for (int32_t workers : {2, 5}) {
        SCOPED_TRACE(workers);
        ThreadCounts many;
        const std::string multi = map_example(workers, many, started);
        EXPECT_TRUE(started);
        // The run with one worker is the reference: more workers may change the order of the
        // lines, but not the totals or the lines themselves.
        EXPECT_EQ(many.matched, one.matched);
        EXPECT_EQ(many.unmatched, one.unmatched);
        EXPECT_EQ(sorted_lines(multi), sorted_lines(single));
    }
}

// Counts the start attempts outside the starter, which is a plain function and has no state of its
// own. The test sets it back to 0 before use.
std::atomic<int> starts{0};

// Starts the first thread and refuses every later one.
int start_only_the_first(pthread_t* thread, void* (*body)(void*), void* args) {
    // The post-increment yields the old count: attempt 0 starts a real thread, and attempt 1 and
    // later return EAGAIN, the code pthread_create gives when resources run out.
    return starts++ == 0 ? start_thread(thread, body, args) : EAGAIN;
}

int start_none(pthread_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST_F(WorkersTest, WorkerThatCannotStartIsReported) {
    starts = 0;
    ThreadCounts totals;
    // Starts as true, so the false expected below can only have come from the run.
    bool started = true;
    ::testing::internal::CaptureStderr();
    map_example(3, totals, started, start_only_the_first);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started);
    // Workers are numbered from 0, so the second one is "thread 1". The system's error text after
    // the colon differs between platforms and is not compared.
    EXPECT_NE(errors.find("ERROR: \n\tCould not start worker thread 1: "), std::string::npos) << errors;
    // Only an upper bound, because how many reads the one started worker handles is not fixed
    // here.
    EXPECT_LE(totals.matched + totals.unmatched, 3000u);

    ThreadCounts none;
    ::testing::internal::CaptureStderr();
    const std::string sam = map_example(2, none, started, start_none);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started);
    EXPECT_EQ(none.matched + none.unmatched, 0u);
    // With no worker running, nothing at all is written to the stream, not even a header.
    EXPECT_TRUE(sam.empty());
}

}  // namespace
