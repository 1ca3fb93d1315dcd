// Work split into parts that run at once, one thread each.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Runs work(t) for t = 0 .. parts - 1: part 0 on the calling thread, the
// others on threads of their own; a part whose thread cannot be started
// runs on the calling thread after its own.  Returns when every part is done.
template <typename F>
void run_parts(size_t parts, F&& work) {
    std::vector<std::thread> team;
    std::vector<size_t> left;
    for (size_t t = 1; t < parts; ++t) {
        try {
            team.emplace_back(work, t);
        } catch (const std::system_error&) {
            left.push_back(t);
        }
    }
    work(size_t{0});
    for (size_t t : left) work(t);
    for (std::thread& thread : team) thread.join();
}
