#include "samprogs/SamAccumulation.h"

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include "reads/SeqReader.h"
#include "reference/Genome.h"
#include "samprogs/SamCommandLine.h"
#include "scorers/ScoredSeq.h"
#include "settings/OutputGuard.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"

// ---------------------------------------------------------------------------
// File list

std::vector<std::string> splitFileNames(const char* list) {
    std::vector<std::string> names = split_file_list(list, kSamListSeparators);
    if (gVERBOSE > 1) {
        std::printf("Found:\n");
        for (const auto& name : names) std::printf("\t%s\n", name.c_str());
    }
    return names;
}

ChromosomeSpans::ChromosomeSpans(const Genome& genome) {
    const auto& names = genome.NAMES;
    for (size_t i = 0; i < names.size(); ++i) {
        Span span;
        span.start = names[i].second;
        span.end = i + 1 < names.size() ? std::max(span.start, names[i + 1].second) : span.start;
        spans_[names[i].first] = span;
    }
}

const ChromosomeSpans::Span* ChromosomeSpans::find(std::string_view name) const {
    auto it = spans_.find(name);
    return it == spans_.end() ? nullptr : &it->second;
}

std::string outside_chromosome_message(const SamRecord& record, uint64_t span,
                                       const ChromosomeSpans::Span& chromosome) {
    // POS as the file gives it.
    const long long pos = (long long)(record.pos + uint64_t(int64_t(gSTART_POS)));
    std::string text = "POS " + std::to_string(pos);
    if (span > 0) text += " with " + std::to_string(span) + " reference bases";
    return text + " lies outside chromosome " + record.chrom() + " (" + std::to_string(chromosome.length()) +
           " bases)";
}

double mapq_weight(int32_t mapq) { return 1.0 - std::pow(10.0, double(int64_t(mapq) + 2) / -10.0); }

// ---------------------------------------------------------------------------
// SIGINT

namespace {

std::atomic<bool> interimOutputRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void write_text(const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= size_t(n);
    }
}

// "Caught signal: %d\n" without the stdio locks a handler must not take.
void write_caught_signal(int signal) {
    char digits[16];
    int n = 0;
    unsigned value = signal < 0 ? unsigned(-(long)signal) : unsigned(signal);
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    char line[48] = "Caught signal: ";
    size_t at = std::strlen(line);
    if (signal < 0) line[at++] = '-';
    while (n > 0) line[at++] = digits[--n];
    line[at++] = '\n';
    line[at] = '\0';
    write_text(line);
}

}  // namespace

namespace brevane {

std::atomic<bool> HAS_QUIT{false};

void sig_handler(int signal) {
    const int savedErrno = errno;
    write_caught_signal(signal);
    if (HAS_QUIT.load()) {
        write_text("\n\n----- SIGINT -----\nQuitting...\n---------------\n");
        ::_exit(0);
    }
    write_text("\n\n----- SIGINT -----\n");
    write_text("Just received a signal to quit the program ");
    write_text("(likely through Ctrl-C)\n");
    write_text("\nIn the event this was an error, TALVOR is printing genome output.\n");
    write_text("Press Ctrl-C again or issue SIGINT again to kill the program\n");
    write_text("------------------\n");
    HAS_QUIT.store(true);
    interimOutputRequested.store(true);
    errno = savedErrno;
}

void install_sigint_handler() {
    struct sigaction action {};
    action.sa_handler = sig_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace brevane

namespace {

// brevane calls SNPs in every conversion mode.
bool snp_pileup_output() { return gBISULFITE || gBISULFITE2 || gATOG || gATOG2; }

}  // namespace

bool write_pileup_output(Genome& genome) {
    if (snp_pileup_output()) return genome.PrintFinalSNP(output_file, false);
    return genome.PrintFinal(output_file);
}

std::string pileup_output_path() {
    if (snp_pileup_output()) return std::string(output_file ? output_file : "") + ".zrp";
    return Genome::FinalFileName(output_file);
}

void write_requested_interim_output(Genome& genome) {
    if (interimOutputRequested.exchange(false)) write_pileup_output(genome);
}

// ---------------------------------------------------------------------------
// Accumulation

namespace {

std::unique_ptr<ScoredSeq> make_scorer() {
    // Window, score and position are set per record by reset().
    if (gSNP && !(gBISULFITE && gBISULFITE2)) return std::make_unique<Pellinor>("", 0.0, 0, false, 0, false, false);
    if (gBISULFITE || gBISULFITE2 || gATOG || gATOG2)
        return std::make_unique<Morvane>("", 0.0, 0, false, 0, false, false);
    return std::make_unique<NormalScoredSeq>("", 0.0, 0, false, 0, false, false);
}

// Holds the locks of a set but its highest one, which it leaves to the
// scorer to take just for its additions: the set's locks are all held in
// ascending order while the record adds into the genome.
class LowerRegionLocks {
public:
    LowerRegionLocks(RegionLocks& locks, uint64_t set) : locks_(locks) {
        highest_ = 63 - unsigned(__builtin_clzll(set));
        held_ = set & ~(uint64_t(1) << highest_);
        for (uint64_t rest = held_; rest != 0; rest &= rest - 1) locks_.lock(unsigned(__builtin_ctzll(rest))).lock();
    }
    ~LowerRegionLocks() {
        for (uint64_t rest = held_; rest != 0; rest &= rest - 1) locks_.lock(unsigned(__builtin_ctzll(rest))).unlock();
    }
    LowerRegionLocks(const LowerRegionLocks&) = delete;
    LowerRegionLocks& operator=(const LowerRegionLocks&) = delete;
    std::mutex& highest() { return locks_.lock(highest_); }

private:
    RegionLocks& locks_;
    uint64_t held_;
    unsigned highest_;
};

// One call, so that the two lines of a record stay together between threads.
void report_record(const SamRecord& record, const std::string& message) {
    std::fprintf(stderr, "ERRROR with sequence %s: %s\n -- Continuing --\n", record.name(), message.c_str());
}

}  // namespace

// Everything one team member reuses from record to record.
struct SamAccumulator::Worker {
    std::unique_ptr<ScoredSeq> scorer = make_scorer();
    ScorerWorkspace workspace;
    SeenPositions seen;
    ExpScoreSum total;
    std::string seq;
    std::string qual;
    std::string window;
    unsigned count = 0;
};

// Records handed out at a time while a batch is processed: few enough that
// the team starts soon after member 0 has begun the refill, enough that
// handing them out costs nothing.
constexpr size_t kBlockRecords = 1024;

// What the team shares for one file.
struct SamAccumulator::Cycle {
    // Bit of `filled` set once the batch holds all it will hold.
    static constexpr uint64_t kFillEnded = uint64_t(1) << 63;

    explicit Cycle(int team, SamReader& reader, double start) : sync(team), reader(reader), start(start) {}
    std::barrier<> sync;
    SamReader& reader;
    double start;
    bool done = false;                 // written by member 0 before the fill's end is published
    unsigned addedBefore = 0;          // records added before this batch
    std::atomic<uint64_t> filled{0};   // records of the batch ready, with kFillEnded
    std::atomic<size_t> nextSlot{0};   // first slot of the next block to hand out
    std::atomic<bool> aborted{false};
    std::mutex failureLock;            // taken only when a member fails
    std::exception_ptr failure;

    void fail(std::exception_ptr error) {
        std::lock_guard<std::mutex> hold(failureLock);
        if (!failure) failure = error;
        aborted.store(true);
    }
    void publish(uint64_t records) {
        filled.store(records, std::memory_order_release);
        filled.notify_all();
    }
    // Waits until the records before `slot` are ready or the fill has ended;
    // the number of records ready then.
    size_t wait_for(size_t slot) const {
        uint64_t state = filled.load(std::memory_order_acquire);
        while ((state & ~kFillEnded) < slot && !(state & kFillEnded)) {
            filled.wait(state, std::memory_order_acquire);
            state = filled.load(std::memory_order_acquire);
        }
        return size_t(state & ~kFillEnded);
    }
    void wait_for_fill_end() const { wait_for(~kFillEnded); }
};

uint64_t RegionLocks::locks_of(uint64_t firstBin, uint64_t lastBin) {
    const uint64_t firstRegion = firstBin >> kRegionBinsShift;
    const uint64_t lastRegion = lastBin >> kRegionBinsShift;
    if (lastRegion - firstRegion >= kLocks - 1) return ~uint64_t{0};
    uint64_t set = 0;
    for (uint64_t region = firstRegion; region <= lastRegion; ++region) set |= uint64_t{1} << (region % kLocks);
    return set;
}

SamAccumulator::SamAccumulator(Genome& genome, int threads)
    : genome_(genome),
      chromosomes_(genome),
      regionLocks_(std::make_unique<RegionLocks>()),
      threads_(threads < 1 ? 1 : threads),
      batch_(kBrevaneBatchSlots) {
    for (int t = 0; t < threads_; ++t) workers_.push_back(std::make_unique<Worker>());
    for (size_t mapq = 0; mapq < logWeights_.size(); ++mapq) logWeights_[mapq] = std::log(mapq_weight(int32_t(mapq)));
}

SamAccumulator::~SamAccumulator() = default;

unsigned SamAccumulator::ReadAllSam(const char* list) {
    const std::vector<std::string> names = splitFileNames(list);
    if (gVERBOSE) std::fprintf(stderr, "Reading %lu SAM files\n", (unsigned long)names.size());
    unsigned total = 0;
    try {
        for (const auto& name : names) total += AddSamtoGenome(name.c_str());
    } catch (...) {
        // The run ends without its final output, perhaps before any refill
        // came to write what a first SIGINT asked for (in the last batch of
        // a file, the next file missing): that is written now.  The run's
        // own error is the one reported.
        const std::exception_ptr failure = std::current_exception();
        try {
            write_requested_interim_output(genome_);
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    return total;
}

unsigned SamAccumulator::AddSamtoGenome(const char* file) {
    std::fprintf(stderr, "\nReading from SAM File %s\n", file);
    const double start = sam_cli::now_seconds();
    std::ifstream in;
    if (!open_sam_file(in, file)) throw Exception(kSamFileFailure);

    SamReader reader(in, SamDialect::Brevane);
    Cycle cycle(threads_, reader, start);
    for (auto& worker : workers_) worker->count = 0;
    {
        std::vector<std::jthread> team;
        team.reserve(size_t(threads_));
        for (int t = 1; t < threads_; ++t) {
            try {
                team.emplace_back([this, t, &cycle] { run_member(t, cycle); });
            } catch (...) {
                // The system gave no more threads: the members started wait at
                // the first barrier, so the missing ones leave it and the
                // file is given up with the error.
                cycle.fail(std::current_exception());
                for (int missing = t; missing < threads_; ++missing) cycle.sync.arrive_and_drop();
                break;
            }
        }
        run_member(0, cycle);
    }
    if (cycle.failure) std::rethrow_exception(cycle.failure);
    if (reader.read_failed()) throw Exception(kSamFileFailure);

    return added_records();
}

unsigned SamAccumulator::added_records() const {
    unsigned total = 0;
    for (const auto& worker : workers_) total += worker->count;
    return total;
}

// One member's cycles: member 0 starts the refill; barrier; member 0 fills
// the batch while the others already take its records block by block, in
// slot order, and then takes blocks itself; barrier.  Between the second
// barrier and the next first one nobody adds into the genome.  With one
// member the whole batch is read before its first record is added.  Every
// member copies the end flag between the two barriers, once the fill has
// ended, and tests the copy: member 0 writes the flag again only after the
// next first barrier, so the next refill can never change what this cycle
// decides.
void SamAccumulator::run_member(int member, Cycle& cycle) {
    Worker& worker = *workers_[member];
    for (;;) {
        if (member == 0) start_refill(cycle);
        cycle.sync.arrive_and_wait();
        if (member == 0) fill_batch(cycle);
        take_blocks(worker, cycle);
        cycle.wait_for_fill_end();
        const bool last = cycle.done;
        cycle.sync.arrive_and_wait();
        if (last) return;
    }
}

void SamAccumulator::start_refill(Cycle& cycle) {
    try {
        write_requested_interim_output(genome_);
    } catch (...) {
        cycle.fail(std::current_exception());
    }
    cycle.addedBefore = added_records();
    batch_.clear();
    cycle.filled.store(0, std::memory_order_relaxed);
    cycle.nextSlot.store(0, std::memory_order_relaxed);
}

void SamAccumulator::fill_batch(Cycle& cycle) {
    bool more = true;
    try {
        while (more && !batch_.full() && !cycle.aborted.load()) {
            more = cycle.reader.fill_up_to(batch_, batch_.size() + kBlockRecords);
            cycle.publish(batch_.size());
        }
    } catch (...) {
        cycle.fail(std::current_exception());
    }
    cycle.done = !more || cycle.aborted.load();
    cycle.publish(batch_.size() | Cycle::kFillEnded);
    if (gVERBOSE && cycle.addedBefore != 0)
        std::fprintf(stderr, "Read %u SAM, %.2fs total\n", cycle.addedBefore, sam_cli::now_seconds() - cycle.start);
}

// Blocks of slots are handed out in slot order to whoever asks next.
void SamAccumulator::take_blocks(Worker& worker, Cycle& cycle) {
    const size_t slots = batch_.slots();
    while (!cycle.aborted.load()) {
        const size_t first = cycle.nextSlot.fetch_add(kBlockRecords);
        if (first >= slots) return;
        const size_t wanted = std::min(first + kBlockRecords, slots);
        const size_t end = std::min(wanted, cycle.wait_for(wanted));
        if (first >= end) return;   // the batch ended before this block
        try {
            for (size_t slot = first; slot < end; ++slot) {
                if (slot + 1 < end) prefetch_record(batch_[slot + 1]);
                add_record(worker, batch_[slot]);
            }
        } catch (...) {
            cycle.fail(std::current_exception());
            return;
        }
    }
}

void SamAccumulator::add_record(Worker& worker, const SamRecord& record) {
    if (record.mapq < 0) {
        report_record(record, "Negative mapping quality " + std::to_string(record.mapq));
        return;
    }
    const double logWeight = size_t(record.mapq) < logWeights_.size() ? logWeights_[size_t(record.mapq)]
                                                                       : std::log(mapq_weight(record.mapq));

    const ChromosomeSpans::Span* chromosome = chromosomes_.find(record.chromView());
    if (!chromosome) {
        // The genome's own lookup reports the missing name.
        try {
            genome_.GetAbsolutePosition(record.chrom(), record.pos);
        } catch (const Exception& e) {
            report_record(record, e.message);
        }
        return;
    }
    // Never into the neighbouring chromosome.
    if (!ChromosomeSpans::holds(*chromosome, record.pos, record.refSpan)) {
        report_record(record, outside_chromosome_message(record, record.refSpan, *chromosome));
        return;
    }
    const uint64_t position = chromosome->start + record.pos;
    // Nothing to align: no reference under the CIGAR, or no read to speak of.
    if (record.refSpan == 0 || record.seqLength < 2) return;

    try {
        realign_and_add(worker, record, position, logWeight);
    } catch (const std::bad_alloc&) {
        skip_out_of_memory(record);
    } catch (const std::length_error&) {   // a matrix too large to count its cells
        skip_out_of_memory(record);
    }
}

// One record too large for memory must not end the run.
void SamAccumulator::skip_out_of_memory(const SamRecord& record) {
    report_record(record, "Out of memory");
    outOfMemory_.fetch_add(1, std::memory_order_relaxed);
}

void SamAccumulator::realign_and_add(Worker& worker, const SamRecord& record, uint64_t position, double logWeight) {
    worker.window = genome_.GetString(position, unsigned(record.refSpan));
    if (worker.window.empty()) return;
    worker.seq.assign(record.seq(), record.seqLength);
    if (record.qualitiesMissing)
        worker.qual.clear();   // every base taken as certain
    else
        worker.qual.assign(record.qual(), record.qualLength);
    std::unique_ptr<Read> read = SeqReader::getReadFromStrings(record.name(), worker.seq, worker.qual);

    ScoredSeq& scorer = *worker.scorer;
    scorer.reset(worker.window, logWeight, position, record.strandCode != 0, 0, false, false);
    worker.seen.clear();
    worker.total.clear();
    LowerRegionLocks locks(*regionLocks_, region_locks_of(position, worker.window.size()));
    scorer.score(ExpScoreSum::of_value(1.0), genome_, gPRINT_FULL ? record.seqLength : 1, *read, worker.seen,
                 worker.total, locks.highest(), worker.workspace);
    ++worker.count;
}

// The additions of a window lie at its positions, in the bins of its first
// and last one; all locks when a bin lies outside the pileup's arrays.
uint64_t SamAccumulator::region_locks_of(uint64_t position, uint64_t length) const {
    const uint64_t first = genome_.pileup_column(position, 0).coverageBin;
    const uint64_t last = genome_.pileup_column(position + length - 1, 0).coverageBin;
    if (first == Genome::kNoBin || last == Genome::kNoBin || last < first) return ~uint64_t{0};
    return RegionLocks::locks_of(first, last);
}

namespace {

// Cache lines of array[first .. last] asked for writing; a long range only
// from its start.
void prefetch_for_writing(const float* array, uint64_t first, uint64_t last) {
    constexpr uint64_t kLinesMax = 8;
    const char* from = reinterpret_cast<const char*>(array + first);
    const char* to = reinterpret_cast<const char*>(array + last);
    for (uint64_t line = 0; line < kLinesMax && from <= to; ++line, from += 64) __builtin_prefetch(from, 1);
    __builtin_prefetch(to, 1);
}

}  // namespace

// Asks the cache for what a record reads and adds to (its texts, the
// reference under it, its pileup bins) while the record before it is being
// realigned: records lie at random genome positions, and their texts were
// written by the reading thread's core.
void SamAccumulator::prefetch_record(const SamRecord& record) const {
    for (size_t at = 0; at < size_t(record.seqLength) * 2 + 16; at += 64) __builtin_prefetch(record.text + at);
    const ChromosomeSpans::Span* chromosome = chromosomes_.find(record.chromView());
    if (!chromosome || record.refSpan == 0 || !ChromosomeSpans::holds(*chromosome, record.pos, record.refSpan)) return;
    const uint64_t first = chromosome->start + record.pos;
    const uint64_t last = first + record.refSpan - 1;
    genome_.prefetch_text(first);
    genome_.prefetch_text(last);
    const Genome::PileupColumn begin = genome_.pileup_column(first, 0);
    const Genome::PileupColumn end = genome_.pileup_column(last, 0);
    if (begin.coverageBin != Genome::kNoBin && end.coverageBin != Genome::kNoBin)
        prefetch_for_writing(genome_.coverage.get(), begin.coverageBin, end.coverageBin);
    if (begin.baseBin == Genome::kNoBin || end.baseBin == Genome::kNoBin) return;
    for (const auto& counts : genome_.base_counts)
        if (counts) prefetch_for_writing(counts.get(), begin.baseBin, end.baseBin);
}
