// Reads from SAM strings are built by many threads at once.
#include <thread>

#include "reads_test_util.h"

namespace {

// The expected read is built before the threads start and is only read by them. Each thread
// increments its own element of the presized vector, so the counters need no lock, and join comes
// before they are compared. Running 2000 rounds per thread makes the builds overlap.
TEST(SamStringsThreaded, ThreadsBuildTheSameRowsAsOneThread) {
    test_support::talvor_defaults();
    const std::string seq = "ACGTNACGTTGCA";
    const std::string qual = "I+5!#IIII+;<=";
    const auto expected = SeqReader::getReadFromStrings("r", seq, qual);
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                auto read = SeqReader::getReadFromStrings("r", seq, qual);
                if (read->pwm != expected->pwm || read->length != expected->length) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace
