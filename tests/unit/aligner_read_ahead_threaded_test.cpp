// Reading ahead with several workers taking batches at once: every read is
// handed out exactly once, into the slots of the worker that took it, and
// the reads given back are freed by the reading thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reads/SeqManager.h"
#include "search/ReadSlots.h"
#include "TestSupport.h"

namespace {

std::string read_name(const std::string& prefix, int i) {
    std::string name = prefix;
    name += std::to_string(i);
    return name;
}

// Builds FASTA text whose read names run from prefix1 to the count. With a different prefix per
// file each name is unique, so a read lost or handed out twice can be told by name.
std::string fasta_reads(const std::string& prefix, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += '>';
        text += read_name(prefix, i);
        text += "\nACGTTGCAACGTAC\n";
    }
    return text;
}

TEST(ReadAhead, WorkersTakingAtOnceGetEveryReadOnce) {
    test_support::talvor_defaults();
    const std::string a = test_support::write_file("threaded_ahead_a.fa", fasta_reads("a", 4000));
    const std::string b = test_support::write_file("threaded_ahead_b.fa", fasta_reads("b", 3001));
    constexpr uint32_t kWorkers = 4;
    // Worker t uses only the range that starts at t * kSlotsPerWorker. The ranges don't overlap,
    // so the workers need no lock on the slots.
    std::vector<std::unique_ptr<Read>> slots(kWorkers * kSlotsPerWorker);
    testing::internal::CaptureStderr();
    SeqManager source(slots, static_cast<uint32_t>(slots.size()), (a + ",missing_reads.fa," + b).c_str());
    // The batch size is set before reading ahead starts. With 64, file a needs 63 batches, the
    // last of 32 reads.
    source.batch = 64;
    source.getNextFile();
    ASSERT_TRUE(source.read_ahead(256));
    std::vector<std::vector<std::string>> names(kWorkers);
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < kWorkers; ++t)
        workers.emplace_back([&, t] {
            bool done = false;
            std::vector<std::unique_ptr<Read>> used;
            while (!done) {
                // done can arrive together with the last reads, so the n slots are handled before
                // the loop tests it.
                const uint32_t n = source.take_batch(t * kSlotsPerWorker, done);
                for (uint32_t i = 0; i < n; ++i) {
                    std::unique_ptr<Read>& slot = slots[t * kSlotsPerWorker + i];
                    names[t].push_back(slot->name);
                    // Moving the read out leaves the slot null for the next batch.
                    used.push_back(std::move(slot));
                }
                source.give_back(used);
                EXPECT_TRUE(used.empty());
            }
        });
    // The names, the messages and the failure count are read only after all workers have ended.
    for (std::thread& w : workers) w.join();
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("In file missing_reads.fa"), std::string::npos) << messages;
    EXPECT_EQ(source.failed_files(), 1u);
    std::vector<std::string> all;
    for (const auto& list : names) all.insert(all.end(), list.begin(), list.end());
    // Which worker gets which batch varies from run to run, so both lists are sorted. Equality
    // then rules out lost and doubled reads alike.
    std::sort(all.begin(), all.end());
    std::vector<std::string> expected;
    for (int i = 1; i <= 4000; ++i) expected.push_back(read_name("a", i));
    for (int i = 1; i <= 3001; ++i) expected.push_back(read_name("b", i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

}  // namespace
