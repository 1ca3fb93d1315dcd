// Work split into parts that run at once (see ThreadParts.h).
#include "settings/ThreadParts.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "settings/RunSettings.h"

size_t most_threads() {
    constexpr int32_t kMostThreads = 16;
    return static_cast<size_t>(std::clamp(gNUM_THREADS, 1, kMostThreads));
}

namespace thread_parts {
namespace {

// Threads that wait for the parts of one run at a time.  A run publishes
// its parts under the lock; each thread that sees a new run joins it as
// active, takes parts from a shared counter until none is left, and leaves
// it.  The next run is only published once every thread has left the last,
// so no thread can take a part of a run with another run's work.  The
// threads wait until the process ends (they are never joined: a part
// ending the process must not wait for them).
class KeptThreads {
public:
    bool run(size_t parts, void (*call)(void*, size_t), void* context) {
        // A run within a part, or one from another thread, gets threads of its own.
        if (busy_.exchange(true, std::memory_order_acquire)) return false;
        grow(parts - 1);
        {
            std::unique_lock<std::mutex> hold(lock_);
            settled_.wait(hold, [&] { return active_ == 0; });
            call_ = call;
            context_ = context;
            parts_ = parts;
            next_.store(1, std::memory_order_relaxed);
            done_ = 0;
            ++run_;
        }
        wake_.notify_all();
        size_t mineDone = 0;
        const auto settle = [&] {
            std::unique_lock<std::mutex> hold(lock_);
            done_ += mineDone;
            settled_.wait(hold, [&] { return done_ == parts - 1 && active_ == 0; });
            hold.unlock();
            busy_.store(false, std::memory_order_release);
        };
        try {
            call(context, 0);
        } catch (...) {
            // The other parts use the caller's data: they end first.
            mineDone = take_parts(call, context, parts);
            settle();
            throw;
        }
        mineDone = take_parts(call, context, parts);
        settle();
        return true;
    }

private:
    // At least `wanted` threads, as many as can be started.
    void grow(size_t wanted) {
        while (threads_.size() < wanted) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                return;   // the caller takes the parts no thread takes
            }
        }
    }

    // Parts taken from the counter and run; returns how many.
    size_t take_parts(void (*call)(void*, size_t), void* context, size_t parts) {
        size_t ran = 0;
        for (size_t t = next_.fetch_add(1, std::memory_order_relaxed); t < parts;
             t = next_.fetch_add(1, std::memory_order_relaxed)) {
            call(context, t);
            ++ran;
        }
        return ran;
    }

    void serve() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> hold(lock_);
        while (true) {
            wake_.wait(hold, [&] { return run_ != seen; });
            seen = run_;
            ++active_;
            void (*const call)(void*, size_t) = call_;
            void* const context = context_;
            const size_t parts = parts_;
            hold.unlock();
            const size_t ran = take_parts(call, context, parts);
            hold.lock();
            done_ += ran;
            --active_;
            settled_.notify_all();
        }
    }

    std::atomic<bool> busy_{false};   // a run is under way
    std::mutex lock_;
    std::condition_variable wake_, settled_;
    std::vector<std::thread> threads_;
    uint64_t run_ = 0;    // runs published so far
    void (*call_)(void*, size_t) = nullptr;
    void* context_ = nullptr;
    size_t parts_ = 0;
    std::atomic<size_t> next_{0};
    size_t done_ = 0;     // parts of the run done by the kept threads and, at the end, the caller
    size_t active_ = 0;   // threads within the run
};

}  // namespace

bool run_on_kept_threads(size_t parts, void (*call)(void*, size_t), void* context) {
    static KeptThreads& kept = *new KeptThreads;   // lives, with its threads, until the process ends
    return kept.run(parts, call, context);
}

}  // namespace thread_parts
