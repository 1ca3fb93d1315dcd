// Shared body of the read-file fuzz targets: arbitrary bytes become a read
// file of one format, which is counted, skipped into and read to its end.
// Only the reader's invariants are checked: no crash, rows in step with
// length, counts that agree, and (under the leak checker) every read freed.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "reads/SeqReader.h"
#include "settings/RunSettings.h"

namespace reads_fuzz {

enum class CountRule {
    kEveryRecord,  // a file read without error yields every counted record
    kAtMost,       // damaged records are dropped, so at most the count
};

inline void check(bool condition) {
    if (!condition) std::abort();
}

inline const std::string& scratch_path(const char* target) {
    static const std::string path = "/tmp/talvor_" + std::string(target) + "_" + std::to_string(::getpid());
    return path;
}

inline void quiet_diagnostics() {
    // The parsers report damage on the C streams; the sanitizers and the
    // fuzzer write to the descriptor itself, so their reports still show.
    static bool done = [] {
        reset_run_settings();
        gVERBOSE = 0;
        if (FILE* sink = std::fopen("/dev/null", "w")) stderr = sink;
        return true;
    }();
    (void)done;
}

// The first byte picks the settings, the rest follows the format's prefix.
inline int run(const uint8_t* data, size_t size, const char* target, const std::string& prefix, uint32_t type,
               CountRule rule) {
    quiet_diagnostics();
    uint8_t knobs = size > 0 ? data[0] : 0;
    if (size > 0) ++data, --size;
    static const int offsets[] = {33, 64, 0};
    gPHRED_OFFSET = offsets[knobs % 3];
    set_pair_id((knobs >> 2) & 1);
    g_adaptor = (knobs & 8) ? "acgtacgt" : nullptr;
    unsigned skip = (knobs >> 4) & 3;

    const std::string& path = scratch_path(target);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << prefix;
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    SeqReader reader;
    check(reader.find_type(path) == type);
    uint32_t count = reader.GetNumSeqs(path);
    uint64_t yielded = 0;
    bool failed = false;
    try {
        reader.use(path, skip);
        while (auto read = reader.GetNextSequence()) {
            check(read->length == read->pwm.size());
            if (type == kFastqFile) check(read->length <= read->seq.size() && read->seq.size() <= read->qual.size());
            if (type == kFastaFile || type == kFastqFile) check(read->length <= read->seq.size());
            ++yielded;
        }
        check(reader.GetNextSequence() == nullptr);
    } catch (const Exception&) {
        failed = true;
    } catch (const std::string&) {
        failed = true;
    }
    uint64_t expected = count > skip ? count - skip : 0;
    if (rule == CountRule::kAtMost || failed)
        check(yielded <= expected);
    else
        check(yielded == expected);
    return 0;
}

}  // namespace reads_fuzz
