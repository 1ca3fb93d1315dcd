// FASTA read files of arbitrary bytes.
#include "reads_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return reads_fuzz::run(data, size, "reads_fasta_fuzz", ">", kFastaFile, reads_fuzz::CountRule::kEveryRecord);
}
