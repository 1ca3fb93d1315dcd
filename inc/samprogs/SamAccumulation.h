// brevane's work between genome creation and final output: the SAM file
// list is split into names, every file is read in batches, and a team of
// threads realigns each mapped record against the reference under its
// CIGAR and adds the alignment into the genome's pileup, weighted by the
// record's mapping quality.  Also the SIGINT handling, whose interim output
// is written between two batches, when no thread adds into the genome.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "samprogs/SamReader.h"

class Genome;

// The names of a SAM file list separated by blanks, apostrophes, double
// quotes, line feeds or commas; no empty names.  With gVERBOSE above 1 the
// names are listed on standard output.
std::vector<std::string> splitFileNames(const char* list);

// Weight of a record by its mapping quality, 1 - 10^(-(MAPQ + 2) / 10), in
// double precision; MAPQ must not be negative.
double mapq_weight(int32_t mapq);

// Where each chromosome of a genome lies: one hash probe per record gives
// its start and end, the last table entry of a name winning as in the
// genome's own lookup.
class ChromosomeSpans {
public:
    struct Span {
        uint64_t start = 0;
        uint64_t end = 0;   // start of the next table entry; the sentinel is empty
        uint64_t length() const { return end - start; }
    };

    explicit ChromosomeSpans(const Genome& genome);
    // The chromosome of that name, or null when the genome lacks it.
    const Span* find(std::string_view name) const;
    // Whether `span` reference bases from 0-based offset `pos` lie inside the chromosome.
    static bool holds(const Span& chromosome, uint64_t pos, uint64_t span) {
        return pos < chromosome.length() && span <= chromosome.length() - pos;
    }

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, Span, NameHash, std::equal_to<>> spans_;
};

// The message for a record whose reference stretch (span bases from its
// position; 0 for the position alone) leaves its chromosome.
std::string outside_chromosome_message(const SamRecord& record, uint64_t span,
                                       const ChromosomeSpans::Span& chromosome);

namespace brevane {

// Set by the first SIGINT.
extern std::atomic<bool> HAS_QUIT;

// The SIGINT handler: the first signal prints its notice and asks for the
// per-position output of what has been accumulated; the second prints the
// quitting text and ends the process with status 0.
void sig_handler(int signal);
void install_sigint_handler();

}  // namespace brevane

// Writes the per-position output under the base name output_file: the pileup
// file with SNP calls in a conversion mode, otherwise the file the genome's
// dispatch chooses.  False when it could not be written completely.
bool write_pileup_output(Genome& genome);
// The name of the file write_pileup_output writes.
std::string pileup_output_path();

// Writes the interim output when a first SIGINT asked for it and nobody has
// written it since.  Called only while no thread adds into the genome.
void write_requested_interim_output(Genome& genome);

// Locks over regions of the pileup's bins, so that records in different
// regions add into the genome at the same time.  A record holds the locks of
// every region its bins touch, taken in ascending lock order.
class RegionLocks {
public:
    static constexpr unsigned kLocks = 64;
    static constexpr unsigned kRegionBinsShift = 10;   // 1024 bins a region

    // The locks of bins first .. last (first <= last) as a bit set.
    static uint64_t locks_of(uint64_t firstBin, uint64_t lastBin);
    std::mutex& lock(unsigned index) { return locks_[index].mutex; }

private:
    struct alignas(64) PaddedMutex {
        std::mutex mutex;
    };
    std::array<PaddedMutex, kLocks> locks_;
};

// The accumulation of one run: the team size and the batch are fixed for
// all files of the run.
class SamAccumulator {
public:
    // threads must be at least 1.
    SamAccumulator(Genome& genome, int threads);
    ~SamAccumulator();
    SamAccumulator(const SamAccumulator&) = delete;
    SamAccumulator& operator=(const SamAccumulator&) = delete;

    // Reads every file of the list in order; the number of records added.
    // An error of one file ends the reading and propagates.
    unsigned ReadAllSam(const char* list);
    // Adds the mapped records of one SAM file; the number added.  Throws
    // Exception(kSamFileFailure) when the file cannot be read.
    unsigned AddSamtoGenome(const char* file);
    // Records skipped (and reported) because their alignment ran out of memory.
    unsigned records_out_of_memory() const { return outOfMemory_.load(); }

private:
    struct Worker;
    struct Cycle;

    void run_member(int member, Cycle& cycle);
    void start_refill(Cycle& cycle);
    void fill_batch(Cycle& cycle);
    void take_blocks(Worker& worker, Cycle& cycle);
    void add_record(Worker& worker, const SamRecord& record);
    void realign_and_add(Worker& worker, const SamRecord& record, uint64_t position, double logWeight);
    void skip_out_of_memory(const SamRecord& record);
    unsigned added_records() const;
    uint64_t region_locks_of(uint64_t position, uint64_t length) const;
    void prefetch_record(const SamRecord& record) const;

    Genome& genome_;
    ChromosomeSpans chromosomes_;
    std::unique_ptr<RegionLocks> regionLocks_;
    int threads_;
    std::array<double, 256> logWeights_;   // log(mapq_weight) of the common MAPQs
    SamBatch batch_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::atomic<unsigned> outOfMemory_{0};
};
