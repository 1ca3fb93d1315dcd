// Fuzz target: arbitrary bytes as a packed genome file.  A file whose
// header the reader accepts is read; it is either refused with an
// Exception or gives a consistent genome that saves and reads back the same.
#include "genome_fuzz_harness.h"
#include "reference/GenomeFile.h"
#include "settings/Read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    genome_fuzz::quiet_streams();
    genome_fuzz::fresh_settings();
    // A header the reader refuses ends the run; only test the rest.
    FILE* probe = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (probe == nullptr) return 0;
    GenomeFileHeader header;
    const bool header_ok = read_genome_file_header(probe, header) == nullptr;
    std::fclose(probe);
    if (!header_ok) return 0;

    const std::string path = genome_fuzz::scratch_path("genome_file_fuzz", ".gen");
    genome_fuzz::write_bytes(path, data, size);
    Vastrel genome;
    try {
        genome.readGen(path.c_str());
    } catch (const Exception&) {
        return 0;
    }
    genome_fuzz::check(gMER_SIZE >= 1 && gMER_SIZE <= 32);
    genome_fuzz::check_consistent(genome, false);
    for (const auto& [name, start] : genome.NAMES) genome.GetPosPair(start);

    const std::string again = genome_fuzz::scratch_path("genome_file_fuzz", "_again.gen");
    genome.saveGen(again.c_str());
    Vastrel copy;
    copy.readGen(again.c_str());
    genome_fuzz::check(copy.NAMES == genome.NAMES);
    genome_fuzz::check(copy.size() == genome.size());
    genome_fuzz::check(copy.num_positions == genome.num_positions);
    return 0;
}
