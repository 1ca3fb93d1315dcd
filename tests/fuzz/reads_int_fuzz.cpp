// Illumina INT files of arbitrary bytes (after a first line that makes them INT).
#include "reads_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return reads_fuzz::run(data, size, "reads_int_fuzz", "0\t0\t0\t0\t1\t2\t3\t4\n", kIntFile,
                           reads_fuzz::CountRule::kEveryRecord);
}
