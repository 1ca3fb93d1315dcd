// Illumina PRB files of arbitrary bytes (after a first line that makes them PRB).
#include "reads_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return reads_fuzz::run(data, size, "reads_prb_fuzz", "40 0 0 0\n", kPrbFile, reads_fuzz::CountRule::kEveryRecord);
}
