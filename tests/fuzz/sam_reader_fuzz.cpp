// Fuzzes the SAM record reader in both dialects: any bytes, small buffers
// and batches so that refills, growth and batch boundaries are exercised.
// The same input is read a second time with every batch filled one record
// at a time, which must give the same batches.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "samprogs/SamReader.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"

namespace {

FILE* null_sink() {
    static FILE* sink = std::fopen("/dev/null", "w");
    return sink;
}

// Every record must hold what the reader promises about its texts.
void check_batch(const SamBatch& batch) {
    for (size_t i = 0; i < batch.size(); ++i) {
        const SamRecord& r = batch[i];
        if (r.nameLength > kSamTextFieldMax || r.chromLength > kSamTextFieldMax ||
            r.cigarLength > kSamTextFieldMax)
            __builtin_trap();
        if (r.qualitiesMissing && r.qualLength != r.seqLength) __builtin_trap();
        // Touch the last byte of every text.
        volatile char sink = r.name()[r.nameLength] | r.chrom()[r.chromLength] | r.cigar()[r.cigarLength] |
                             r.seq()[r.seqLength] | r.qual()[r.qualLength];
        if (sink != 0) __builtin_trap();
    }
}

// One batch's records, field by field.
std::string describe(const SamBatch& batch) {
    std::string text;
    for (size_t i = 0; i < batch.size(); ++i) {
        const SamRecord& r = batch[i];
        for (std::string_view field : {r.chromView(), r.cigarView(), r.seqView(), r.qualView()}) {
            text += field;
            text += '\t';
        }
        text += std::string_view(r.name(), r.nameLength);
        text += std::to_string(r.pos) + " " + std::to_string(r.refSpan) + " " + std::to_string(r.mapq) + " " +
                std::to_string(r.strandCode) + " " + std::to_string(r.qualitiesMissing) + "\n";
    }
    return text;
}

// The batches of a whole read, and whether it ended with colquist's error.
struct Reading {
    std::vector<std::string> batches;
    bool failed = false;
};

Reading read_all(const std::string& text, SamDialect dialect, size_t bufferBytes, size_t slots, bool stepped) {
    std::istringstream in(text);
    SamReader reader(in, dialect, null_sink(), bufferBytes);
    SamBatch batch(slots);
    Reading reading;
    try {
        bool more = true;
        for (int calls = 0; more; ++calls) {
            if (stepped) {
                batch.clear();
                do {
                    more = reader.fill_up_to(batch, batch.size() + 1);
                } while (more && !batch.full());
            } else {
                more = reader.fillVector(batch);
            }
            check_batch(batch);
            reading.batches.push_back(describe(batch));
            if (calls > int(text.size()) + 3) __builtin_trap();   // every call consumes input
        }
    } catch (const Exception&) {
        if (dialect != SamDialect::Colquist) __builtin_trap();
        reading.failed = true;
        reading.batches.push_back(describe(batch));
    }
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const SamDialect dialect = (control & 1) ? SamDialect::Colquist : SamDialect::Brevane;
    const size_t bufferBytes = size_t(16) << ((control >> 1) & 7);
    const size_t slots = 1 + ((control >> 4) & 7);
    gSTART_POS = (control & 0x80) ? 0 : 1;

    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const Reading whole = read_all(text, dialect, bufferBytes, slots, false);
    const Reading stepped = read_all(text, dialect, bufferBytes, slots, true);
    if (whole.failed != stepped.failed || whole.batches != stepped.batches) __builtin_trap();
    return 0;
}
