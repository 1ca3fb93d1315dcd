// Small aligner genomes for the candidate search, scorer and SAM output
// tests: built from FASTA text through the aligner's own build flow, with
// the settings of talvor's start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "reference/Genome.h"
#include "reference/Vastrel.h"
#include "samout/SamOutput.h"
#include "search/CandidateSearch.h"
#include "search/ReadSlots.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"
#include "TestSupport.h"

namespace search_test {

// Deterministic bases with no long repeats (a linear congruential sequence).
inline std::string random_bases(size_t n, uint32_t seed) {
    static const char kBases[] = "acgt";
    std::string text(n, 'a');
    uint64_t state = seed * 2654435761u + 12345;
    for (char& c : text) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        c = kBases[(state >> 33) & 3];
    }
    return text;
}

inline std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// talvor's settings after start-up for a genome of genomeBases bases, one
// worker, the read slots allocated.
inline void aligner_settings(uint64_t genomeBases = 0) {
    test_support::talvor_defaults();
    std::ostringstream summary;
    apply_conversion_mode(summary);
    gMER_SIZE = 10;
    gJUMP_SIZE = 1;
    gGEN_SKIP = 1;
    gGenSizeBp = genomeBases;
    gGenSizeBp0 = genomeBases;
    gNUM_THREADS = 1;
    alloc_nReads();
}

// A genome hashed from FASTA text with the aligner's flow.
struct AlignerGenome {
    std::unique_ptr<Vastrel> genome = std::make_unique<Vastrel>();

    // compact: the index handed to the search in its compact form, as
    // talvor does after loading.
    explicit AlignerGenome(const std::string& fasta, const std::string& file = "search_test_genome.fa",
                           bool compact = false) {
        test_support::write_file(file, fasta);
        genome->use(file.c_str(), 0, 0);
        genome->LoadGenome();
        if (compact) genome->compact_for_search();
        gGenSizeBp = genome->size();
        gGenSizeBp0 = gGenSizeBp;
    }
    Vastrel& operator*() { return *genome; }
};

// Runs both passes on one read in slot 0 and returns its SAM lines.
inline std::string map_read(Vastrel& genome, Read read, WorkerScratch& work, uint32_t* matched = nullptr) {
    uint32_t m = 0, u = 0;
    gReadArray[0] = std::make_unique<Read>(std::move(read));
    const std::string text = read_text(*gReadArray[0]);
    set_top_matches(genome, 0, text, u, m, work);
    create_match_output(genome, 0, text, work);
    gReadArray[0].reset();
    if (matched) *matched = m;
    std::ostringstream out;
    single_write_cond_wait(out);
    return out.str();
}

// The tab-separated fields of one SAM line.
inline std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) out.push_back(field);
    if (!out.empty() && !out.back().empty() && out.back().back() == '\n') out.back().pop_back();
    return out;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

}  // namespace search_test
