// Fuzzes the SAM record reader in both dialects: any bytes, small buffers
// and batches so that refills, growth and batch boundaries are exercised.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "Read.h"
#include "RunSettings.h"
#include "SamReader.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const SamDialect dialect = (control & 1) ? SamDialect::Colquist : SamDialect::Brevane;
    const size_t bufferBytes = size_t(16) << ((control >> 1) & 7);
    const size_t slots = 1 + ((control >> 4) & 7);
    gSTART_POS = (control & 0x80) ? 0 : 1;

    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    SamReader reader(in, dialect, null_sink(), bufferBytes);
    SamBatch batch(slots);
    try {
        bool more = true;
        for (int calls = 0; more; ++calls) {
            more = reader.fillVector(batch);
            check_batch(batch);
            if (calls > int(size) + 2) __builtin_trap();   // every call consumes input
        }
    } catch (const Exception&) {
        if (dialect != SamDialect::Colquist) __builtin_trap();
    }
    return 0;
}
