#include "aligner/AlignerWorkers.h"

#include <cstdio>
#include <memory>
#include <numeric>
#include <string>

#include "samout/SamOutput.h"
#include "search/CandidateSearch.h"
#include "search/ReadSlots.h"
#include "settings/RunSettings.h"

std::mutex cond_lock;
std::condition_variable cond_finished;
std::vector<int> finished_arr;
bool finished = false;

// ---------------------------------------------------------------------------
// End-of-input bookkeeping.

void reset_end_of_input(uint32_t workers) {
    std::lock_guard<std::mutex> hold(cond_lock);
    finished_arr.assign(workers, 0);
    finished = false;
}

void mark_worker_finished(uint32_t t) {
    {
        std::lock_guard<std::mutex> hold(cond_lock);
        finished_arr[t] = 1;
    }
    cond_finished.notify_all();
}

namespace {

// Caller holds cond_lock.
bool all_workers_finished() {
    return std::accumulate(finished_arr.begin(), finished_arr.end(), 0) == static_cast<int>(finished_arr.size());
}

// Worker 0 after each of its batches: records whether it has seen the end,
// and reports the progress through the open file.
void record_worker0_batch(bool sourceDone, SeqManager& source) {
    const float percent = gVERBOSE > 0 ? source.percent_taken() : 0.0f;
    std::lock_guard<std::mutex> hold(cond_lock);
    finished_arr[0] = sourceDone ? 1 : 0;
    finished = all_workers_finished();
    if (gVERBOSE > 0) std::fprintf(stderr, "[%d/0] %.0f%% reads complete\n", iproc, static_cast<double>(percent));
}

// Worker 0 at the end: waits until every other worker has marked itself.
void wait_for_all_workers() {
    std::unique_lock<std::mutex> hold(cond_lock);
    finished_arr[0] = 1;
    cond_finished.wait(hold, [] { return finished = all_workers_finished(); });
}

// One call, nothing allocated: memory has just run out.
void report_out_of_memory(const Read& read) {
    std::fprintf(stderr, "ERROR: \n\tOut of memory while mapping read %s; it is counted as not matched.\n",
                 read.name.c_str());
}

// Both passes over the batch in slots first .. first + count - 1, then the
// reads are freed and the slots left empty.  Each read's records are made
// right after its own search: the second pass needs nothing of the reads
// after it, and its read, strands and candidates are then still in the cache.
void map_batch(const ThreadArgs& args, uint32_t first, uint32_t count, std::vector<std::string>& texts,
               WorkerScratch& work, ThreadCounts& counts) {
    // The batch's SAM lines go to the queue at once: one turn of its lock.
    std::string& lines = work.batchLines;
    lines.clear();
    const auto give_back_read = [&](uint32_t i) { work.usedReads.push_back(std::move(gReadArray[first + i])); };
    set_top_matches_of_batch(
        *args.genome, first, count, texts, counts.unmatched, counts.matched, work,
        [&](uint32_t i) {
            const size_t before = lines.size();
            try {
                create_match_output(*args.genome, first + i, texts[i], work, lines);
            } catch (...) {
                lines.resize(before);   // none of the read's records
                throw;
            }
            give_back_read(i);
        },
        [&](uint32_t i) {
            report_out_of_memory(*gReadArray[first + i]);
            ++counts.outOfMemory;
            give_back_read(i);
        });
    gTopReadOutput.append(lines);
    args.manager->give_back(work.usedReads);
}

void run_worker(const ThreadArgs& args, ThreadCounts& counts) {
    const uint32_t t = args.index;
    const uint32_t first = t * kSlotsPerWorker;
    auto work = std::make_unique<WorkerScratch>();
    std::vector<std::string> texts(kSlotsPerWorker);
    bool sourceDone = false;
    do {
        const uint32_t count = args.manager->take_batch(first, sourceDone);
        map_batch(args, first, count, texts, *work, counts);
        if (t == 0) {
            single_write_cond_wait(*args.out);
            record_worker0_batch(sourceDone, *args.manager);
        }
    } while (!sourceDone);

    if (t != 0) {
        mark_worker_finished(t);
        return;
    }
    wait_for_all_workers();
    single_write_cond_wait(*args.out);
}

}  // namespace

void* parallel_thread_run(void* args) {
    auto counts = std::make_unique<ThreadCounts>();
    run_worker(*static_cast<ThreadArgs*>(args), *counts);
    return counts.release();
}
