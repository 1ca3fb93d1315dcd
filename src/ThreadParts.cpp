// Work split into parts that run at once (see ThreadParts.h).
#include "ThreadParts.h"

#include "RunSettings.h"

size_t most_threads() {
    constexpr int32_t kMostThreads = 16;
    return static_cast<size_t>(std::clamp(gNUM_THREADS, 1, kMostThreads));
}
