#include "samprogs/SamConsensus.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "reference/Genome.h"
#include "samprogs/SamAccumulation.h"
#include "samprogs/SamReader.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"

namespace {

constexpr size_t kOutputBufferBytes = size_t(1) << 20;
// Records ahead whose names are fetched while a record's chromosome is found.
constexpr size_t kTextAhead = 16;

// The reference text under a record, as long as its SEQ; empty when it would
// run past the chromosome's end.  A record on a chromosome the genome lacks
// (chromosome null) gets the genome's own error; one whose position lies
// outside its chromosome is an error too, never text of the neighbouring
// chromosome.
std::string reference_under_record(const Genome& genome, const ChromosomeSpans::Span* chromosome,
                                   const SamRecord& record) {
    if (!chromosome) return genome.GetStringRelative(record.chrom(), record.pos, record.seqLength);
    if (!ChromosomeSpans::holds(*chromosome, record.pos, 0))
        throw Exception("Record " + std::string(record.name()) + ": " +
                        outside_chromosome_message(record, 0, *chromosome));
    return genome.GetString(chromosome->start + record.pos, record.seqLength);
}

// The batches of one SAM file, read by a thread of its own a few batches
// ahead of the caller, who writes the lines of earlier ones.  The reader's
// messages are kept with the batch they came with and written out when the
// caller takes it, so standard error reads as if one thread did everything,
// and nothing read past a batch whose lines fail is ever reported.
class ReadAhead {
public:
    struct Batch {
        SamBatch records{kColquistBatchSlots};
        bool more = true;             // fillVector's result
        std::exception_ptr error;     // what ended the fill of this batch
        std::string messages;         // written while it was filled
    };

    explicit ReadAhead(std::istream& in) {
        messages_ = open_memstream(&messageText_, &messageBytes_);
        if (!messages_) throw std::bad_alloc();
        reader_ = std::make_unique<SamReader>(in, SamDialect::Colquist, messages_);
        thread_ = std::thread([this] { run(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
        reader_.reset();
        std::fclose(messages_);
        std::free(messageText_);
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next batch, after its messages have been written; it stays valid
    // until the next call.  Rethrows the error that ended its fill.
    const Batch& next() {
        std::unique_lock<std::mutex> hold(lock_);
        if (holding_) {
            ++taken_;
            holding_ = false;
            changed_.notify_all();
        }
        changed_.wait(hold, [this] { return filled_ > taken_; });
        holding_ = true;
        const Batch& batch = batches_[taken_ % kDepth];
        hold.unlock();
        if (!batch.messages.empty()) std::fwrite(batch.messages.data(), 1, batch.messages.size(), stderr);
        if (batch.error) std::rethrow_exception(batch.error);
        return batch;
    }
    // After the last batch: a read error ended the reading.
    bool read_failed() const { return reader_->read_failed(); }

private:
    static constexpr size_t kDepth = 4;

    void run() {
        for (;;) {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [this] { return stop_ || filled_ - taken_ < kDepth; });
            if (stop_) return;
            Batch& batch = batches_[filled_ % kDepth];
            hold.unlock();
            fill(batch);
            hold.lock();
            ++filled_;
            changed_.notify_all();
            if (!batch.more) return;
        }
    }
    void fill(Batch& batch) {
        try {
            batch.more = reader_->fillVector(batch.records);
        } catch (...) {
            batch.error = std::current_exception();
            batch.more = false;
        }
        std::fflush(messages_);
        batch.messages.assign(messageText_, messageBytes_);
        std::fseek(messages_, 0, SEEK_SET);
    }

    FILE* messages_ = nullptr;
    char* messageText_ = nullptr;
    size_t messageBytes_ = 0;
    std::unique_ptr<SamReader> reader_;
    std::array<Batch, kDepth> batches_;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t filled_ = 0;    // batches filled so far
    size_t taken_ = 0;     // batches the caller is done with
    bool holding_ = false; // the caller holds batch taken_
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

CheckedOutput::~CheckedOutput() {
    if (file_) std::fclose(file_);
}

bool CheckedOutput::open(const char* path) {
    path_ = path ? path : "";
    file_ = std::fopen(path_.c_str(), "w");
    if (!file_) return false;
    std::setvbuf(file_, nullptr, _IOFBF, kOutputBufferBytes);
    return true;
}

void CheckedOutput::note_failure() {
    if (failure_.empty()) failure_ = "Could not write " + path_ + ": " + std::strerror(errno);
}

void CheckedOutput::write(std::string_view text) {
    if (!file_ || !failure_.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) note_failure();
}

bool CheckedOutput::close() {
    if (!file_) return failure_.empty();
    if (std::fflush(file_) != 0) note_failure();
    if (std::fclose(file_) != 0) note_failure();
    file_ = nullptr;
    return failure_.empty();
}

unsigned GetConsensusFromSAM(const Genome& genome, const ChromosomeSpans& chromosomes, const char* file,
                             CheckedOutput& out) {
    std::fprintf(stderr, "Reading from SAM File %s\n", file);
    std::ifstream in;
    if (!open_sam_file(in, file)) throw Exception(kSamFileFailure);
    ReadAhead batches(in);
    unsigned written = 0;
    std::string line;
    std::vector<const ChromosomeSpans::Span*> spans;
    bool more = true;
    while (more) {
        const ReadAhead::Batch& batch = batches.next();
        more = batch.more;
        const SamBatch& records = batch.records;
        // Records lie at random genome positions: the packed words of the
        // whole batch (first and last of each record) are asked for before
        // its first line is written.
        spans.resize(records.size());
        for (size_t slot = 0; slot < records.size(); ++slot) {
            // The texts were written by the reading thread's core.
            if (slot + kTextAhead < records.size()) __builtin_prefetch(records[slot + kTextAhead].text);
            const SamRecord& record = records[slot];
            spans[slot] = chromosomes.find(record.chromView());
            if (!spans[slot] || !ChromosomeSpans::holds(*spans[slot], record.pos, 0)) continue;
            const uint64_t first = spans[slot]->start + record.pos;
            genome.prefetch_text(first);
            if (record.seqLength > 1) genome.prefetch_text(first + record.seqLength - 1);
        }
        for (size_t slot = 0; slot < records.size(); ++slot) {
            const SamRecord& record = records[slot];
            line.assign(record.name(), record.nameLength);
            line += '\t';
            line += reference_under_record(genome, spans[slot], record);
            line += '\n';
            out.write(line);
            ++written;
        }
        if (gVERBOSE) std::fprintf(stderr, "Found %u records thus far\n", written);
    }
    if (batches.read_failed()) throw Exception(kSamFileFailure);
    return written;
}

unsigned BatchConsensus(const Genome& genome, const char* list, CheckedOutput& out) {
    const ChromosomeSpans chromosomes(genome);
    const std::vector<std::string> names = splitFileNames(list);
    if (gVERBOSE) std::fprintf(stderr, "Reading %lu SAM files\n", (unsigned long)names.size());
    unsigned total = 0;
    for (const auto& name : names) {
        total += GetConsensusFromSAM(genome, chromosomes, name.c_str(), out);
        if (gVERBOSE) std::fprintf(stderr, "Found %u SAM records so far...\n", total);
    }
    return total;
}
