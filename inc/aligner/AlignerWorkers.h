// The aligner's worker threads.  Every worker fills its own block of read
// slots from the shared read source, searches (pass 1) and reports (pass 2)
// the batch outside any lock, and starts over; worker 0 alone writes the
// queued SAM lines.  When the source is used up every worker marks itself
// finished, and worker 0 waits for all of them before its last write.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

#include "reads/SeqManager.h"

class Vastrel;

// What main hands each worker.
struct ThreadArgs {
    Vastrel* genome = nullptr;
    SeqManager* manager = nullptr;
    uint32_t index = 0;            // 0 .. gNUM_THREADS - 1
    std::ostream* out = nullptr;   // the SAM stream worker 0 writes to
};

// A worker's result: its reads as pass 1 classified them.
struct ThreadCounts {
    uint32_t matched = 0;
    uint32_t unmatched = 0;
    uint32_t outOfMemory = 0;   // reads given up for want of memory (counted in unmatched too)
};

// End-of-input bookkeeping, guarded by cond_lock: finished_arr[t] is 1 once
// worker t has seen the end of the input; `finished` is set by worker 0 when
// all are.  cond_finished is signalled whenever an entry is set.
extern std::mutex cond_lock;
extern std::condition_variable cond_finished;
extern std::vector<int> finished_arr;
extern bool finished;

// One entry per worker, all 0.
void reset_end_of_input(uint32_t workers);
// Marks worker t finished; for workers that could not be started.
void mark_worker_finished(uint32_t t);

// The worker body (a ThreadArgs in, a new ThreadCounts out).
void* parallel_thread_run(void* args);
