#include "SamConsensus.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Genome.h"
#include "Read.h"
#include "RunSettings.h"
#include "SamAccumulation.h"
#include "SamReader.h"

namespace {

constexpr size_t kOutputBufferBytes = size_t(1) << 20;
// Records in a mapped file lie at random genome positions: the packed words
// of a few records ahead are fetched while the current one is written.
constexpr size_t kPrefetchAhead = 16;

// The reference text under a record, as long as its SEQ; empty when it would
// run past the chromosome's end.  A record on a chromosome the genome lacks
// gets the genome's own error; one whose position lies outside its
// chromosome is an error too, never text of the neighbouring chromosome.
std::string reference_under_record(const Genome& genome, const ChromosomeSpans& chromosomes,
                                   const SamRecord& record) {
    const ChromosomeSpans::Span* chromosome = chromosomes.find(record.chromView());
    if (!chromosome) return genome.GetStringRelative(record.chrom(), record.pos, record.seqLength);
    if (!ChromosomeSpans::holds(*chromosome, record.pos, 0))
        throw Exception("Record " + std::string(record.name()) + ": " +
                        outside_chromosome_message(record, 0, *chromosome));
    return genome.GetString(chromosome->start + record.pos, record.seqLength);
}

void prefetch_reference(const Genome& genome, const ChromosomeSpans& chromosomes, const SamRecord& record) {
    const ChromosomeSpans::Span* chromosome = chromosomes.find(record.chromView());
    if (chromosome && ChromosomeSpans::holds(*chromosome, record.pos, 0)) genome.prefetch_text(chromosome->start + record.pos);
}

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
    SamReader reader(in, SamDialect::Colquist);
    SamBatch batch(kColquistBatchSlots);
    unsigned written = 0;
    std::string line;
    bool more = true;
    while (more) {
        more = reader.fillVector(batch);
        for (size_t slot = 0; slot < batch.size(); ++slot) {
            if (slot + kPrefetchAhead < batch.size())
                prefetch_reference(genome, chromosomes, batch[slot + kPrefetchAhead]);
            const SamRecord& record = batch[slot];
            line.assign(record.name(), record.nameLength);
            line += '\t';
            line += reference_under_record(genome, chromosomes, record);
            line += '\n';
            out.write(line);
            ++written;
        }
        if (gVERBOSE) std::fprintf(stderr, "Found %u records thus far\n", written);
    }
    if (reader.read_failed()) throw Exception(kSamFileFailure);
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
