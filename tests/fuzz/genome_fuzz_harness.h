// Shared pieces of the reference genome fuzz targets: quiet streams, a
// scratch file per process, and the consistency checks of a built or read
// genome.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "kernel/kelmar.h"
#include "reference/CompactIndex.h"
#include "reference/Vastrel.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace genome_fuzz {

inline void check(bool condition) {
    if (!condition) std::abort();
}

// A file of this process under /tmp, removed when the process ends.
inline std::string scratch_path(const char* target, const char* suffix) {
    struct Cleanup {
        std::vector<std::string> paths;
        ~Cleanup() {
            for (const auto& p : paths) std::remove(p.c_str());
        }
    };
    static Cleanup cleanup;
    std::string path = "/tmp/talvor_" + std::string(target) + "_" + std::to_string(::getpid()) + suffix;
    if (std::find(cleanup.paths.begin(), cleanup.paths.end(), path) == cleanup.paths.end())
        cleanup.paths.push_back(path);
    return path;
}

inline void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The genome code reports on the C streams and std::cout; the sanitizers
// and the fuzzer write to the descriptors themselves, so their reports show.
inline void quiet_streams() {
    static bool done = [] {
        if (FILE* sink = std::fopen("/dev/null", "w")) {
            stderr = sink;
            stdout = sink;
        }
        std::cout.setstate(std::ios::failbit);
        return true;
    }();
    (void)done;
}

inline void fresh_settings() {
    reset_run_settings();
    gVERBOSE = 0;
    setup_matrices();
    setup_alignment_matrices();
}

// The table, the packed words and the index agree: starts ascend from 0 to
// the sentinel, the words hold exactly the bases, every position lies in
// the genome, and (for an index built here) the text at each position
// hashes to its key.
inline void check_consistent(const Vastrel& genome, bool keys_from_text) {
    const auto& names = genome.NAMES;
    check(!names.empty());
    for (size_t i = 1; i < names.size(); ++i) check(names[i - 1].second <= names[i].second);
    const uint64_t total = names.back().second;
    check(genome.size() % 8 == 0);
    check(total <= genome.my_start || total - genome.my_start <= genome.size());
    // Every stored record reads back whole (records before the window's
    // start are not stored).
    for (size_t r = 0; r + 1 < names.size(); ++r) {
        const uint64_t length = names[r + 1].second - names[r].second;
        if (names[r].second >= genome.my_start && length < 100000)
            check(genome.GetString(names[r].second, static_cast<unsigned>(length)).size() == length);
    }
    uint64_t counted = 0;
    genome.hash_index.for_each([&](uint64_t key, const HashLocation& entry) {
        for (uint64_t i = 0; i < entry.count; ++i) {
            const uint64_t p = entry.positions[i];
            check(p < total);
            if (keys_from_text) {
                if (i > 0) check(entry.positions[i - 1] < p);
                const std::string text = genome.GetString(p, static_cast<unsigned>(gMER_SIZE));
                check(text.size() == static_cast<size_t>(gMER_SIZE));
                const auto [ok, hashed] = kelmar::get_hash(text);
                check(ok && hashed == key);
            }
        }
        counted += entry.count;
    });
    check(counted == genome.num_positions);
}

using IndexEntries = std::vector<std::pair<uint64_t, std::vector<uint64_t>>>;

// Every key of the wide index with its positions, in key order.
inline IndexEntries index_entries(const Vastrel& genome) {
    IndexEntries entries;
    genome.hash_index.for_each([&](uint64_t key, const HashLocation& entry) {
        entries.emplace_back(key, std::vector<uint64_t>(entry.positions, entry.positions + entry.count));
    });
    return entries;
}

// Turns the index into the read search's compact form, as the aligner does
// after loading, and checks that it holds every key's positions.
inline void check_compact_form(Vastrel& genome) {
    const IndexEntries wide = index_entries(genome);
    genome.compact_for_search();
    const CompactIndex* index = genome.compact_index();
    if (index == nullptr) return;   // a sorted table stays wide
    for (const auto& [key, positions] : wide) {
        const CompactList list = index->find(key);
        check(std::vector<uint64_t>(list.positions, list.positions + list.count) == positions);
    }
}

}   // namespace genome_fuzz
