// Fuzz target: arbitrary bytes as reference FASTA files.  The first bytes
// pick the k-mer size, the block size and the stride; a byte 0xff splits
// the rest into two files.  Files with a NUL byte must be refused.  The
// built genome must be consistent (see genome_fuzz_harness.h), its bases
// must be those of the files, and its compact search form must hold the
// same positions; built with three threads (helpers find the k-mers block
// by block) or with one block for the whole file, it must be the same
// genome with the same index.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "genome_fuzz_harness.h"

namespace {

// Everything a build makes: the record table, the bases, every key's positions.
struct Built {
    std::vector<ChromosomeEntry> names;
    std::vector<std::string> records;
    genome_fuzz::IndexEntries entries;
    bool operator==(const Built&) const = default;
};

Built build(const std::string& list, int32_t threads, int32_t block) {
    gNUM_THREADS = threads;
    gBUFFER_SIZE = block;
    Vastrel genome;
    genome.use(list.c_str());
    genome.index_flag = true;
    genome.hash_and_store();
    genome_fuzz::check_consistent(genome, true);
    Built built;
    built.names = genome.NAMES;
    for (size_t r = 0; r + 1 < genome.NAMES.size(); ++r) {
        const uint64_t length = genome.NAMES[r + 1].second - genome.NAMES[r].second;
        if (length < 100000) built.records.push_back(genome.GetString(genome.NAMES[r].second, static_cast<unsigned>(length)));
    }
    built.entries = genome_fuzz::index_entries(genome);
    return built;
}

// The bases of the files as the build counts them: bytes of code 0..4
// outside header lines.
uint64_t plain_bases(const uint8_t* data, size_t size) {
    uint64_t bases = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '>') {
            while (i < size && data[i] != '\n') ++i;
            continue;
        }
        if (gen_code(static_cast<char>(data[i])) <= 4) ++bases;
    }
    return bases;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    genome_fuzz::quiet_streams();
    genome_fuzz::fresh_settings();
    if (size < 3) return 0;
    // Mostly short k-mers (small direct tables) or long ones (sorted keys),
    // now and then the default 10 (a 4^10 direct table).
    gMER_SIZE = data[0] % 16 == 0 ? 10 : data[0] % 2 ? 1 + data[0] % 8 : 11 + data[0] % 10;
    gBUFFER_SIZE = gMER_SIZE + 1 + data[1] % 64;
    gGEN_SKIP = 1 + data[2] % 3;
    gMAX_HASH_SIZE = data[2] & 0x80 ? 3 : 1000;
    data += 3;
    size -= 3;

    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0xff, size));
    const size_t first = split ? static_cast<size_t>(split - data) : size;
    const std::string a = genome_fuzz::scratch_path("reference_fasta_fuzz", "_a.fa");
    const std::string b = genome_fuzz::scratch_path("reference_fasta_fuzz", "_b.fa");
    genome_fuzz::write_bytes(a, data, first);
    std::string list = a;
    if (split) {
        genome_fuzz::write_bytes(b, split + 1, size - first - 1);
        list += "," + b;
    }

    const bool holds_nul = std::memchr(data, 0, size) != nullptr;
    Vastrel genome;
    genome.use(list.c_str());
    genome.index_flag = true;
    try {
        genome.hash_and_store();
    } catch (const std::string& message) {
        genome_fuzz::check(holds_nul && message.rfind("Damaged reference file ", 0) == 0);
        return 0;
    }
    genome_fuzz::check(!holds_nul);
    genome_fuzz::check_consistent(genome, true);
    genome_fuzz::check(genome.size() == (genome.NAMES.back().second + 7) / 8 * 8);
    const uint64_t bases = plain_bases(data, first) + (split ? plain_bases(split + 1, size - first - 1) : 0);
    genome_fuzz::check(genome.NAMES.back().second == bases);
    const int32_t block = gBUFFER_SIZE;
    const Built alone = build(list, 1, block);
    genome_fuzz::check(alone == build(list, 3, block));
    genome_fuzz::check(alone == build(list, 1, static_cast<int32_t>(size) + gMER_SIZE + 1));
    genome_fuzz::check_compact_form(genome);
    return 0;
}
