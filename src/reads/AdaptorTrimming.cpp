// Adaptor trimming: a read is cut before the first place where its
// consensus matches the adaptor closely enough.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "reads/SeqReader.h"
#include "settings/RunSettings.h"

void SeqReader::FixReads(ProbRows& rows) {
    if (!g_adaptor) return;
    const std::string consensus = GetConsensus(rows);
    const int64_t length = static_cast<int64_t>(consensus.size());
    const int64_t min_kept = gMIN_CHOPPED_BASES;
    if (length <= min_kept) return;
    const int64_t adaptor_length = static_cast<int64_t>(std::strlen(g_adaptor));
    if (adaptor_length == 0) return;  // an empty adaptor never matches
    // The last start tried still leaves min_kept + 1 bases to compare.
    for (int64_t start = 0; start <= length - min_kept - 1; ++start) {
        int64_t compared = std::min(adaptor_length, length - start);
        int64_t matches = 0;
        for (int64_t k = 0; k < compared; ++k) matches += g_adaptor[k] == consensus[start + k];
        float identity = static_cast<float>(matches) / static_cast<float>(compared);
        if (identity >= gMIN_ADAPTOR_DIFF) {
            rows.resize(static_cast<size_t>(start));
            return;
        }
    }
}
