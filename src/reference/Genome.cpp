// Genome store: construction, the file list and window, the packer, the
// per-base arrays and the build flows.
#include "reference/Genome.h"

#include <cstring>
#include <iostream>
#include <new>

#include "reference/ReferencePass.h"
#include "settings/OutputGuard.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace {

// Zeroed storage of n elements; n == 0 is a valid, empty array.
template <typename T>
MallocArray<T> zeroed(uint64_t n) {
    T* block = static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
    if (block == nullptr) throw std::bad_alloc();
    return MallocArray<T>(block);
}

}   // namespace

Genome::Genome() = default;

Genome::Genome(const char* files) {
    Init(files);
    reader = std::make_unique<Reader>();
}

Genome::~Genome() = default;

void Genome::ReplaceSpaceWithUnderscore(std::string& s) {
    // A tab too: the name becomes a SAM field, and a tab in it would add columns.
    for (char& ch : s)
        if (ch == ' ' || (ch >= '\t' && ch <= 13)) ch = '_';
}

void Genome::Init(const char* files) {
    if (gREAD) {
        for (auto& counts : base_counts) counts.reset();
        base_count_size_ = 0;
        return;
    }
    if (!NAMES.empty()) return;
    if (gVERBOSE > 1) std::cout << "Found:" << std::endl;
    for (std::string& token : split_file_list(files, kFileListSeparators)) {
        if (gVERBOSE != 0) std::cout << '\t' << token << std::endl;
        ReplaceSpaceWithUnderscore(token);
        NAMES.emplace_back(std::move(token), 0);
    }
    NAMES.emplace_back("end", 0);
    for (auto& counts : base_counts) counts.reset();
    base_count_size_ = 0;
    index_names();
}

void Genome::use(const char* files, uint64_t start, uint64_t end) {
    read_all = start >= end;
    my_start = start;
    my_end = end;
    if (reader) {
        std::cout << "non-null reader" << std::endl;
        reader.reset();
    }
    Init(files);
    reader = std::make_unique<Reader>();
}

void Genome::use(const char* files) {
    use(files, 0, 0);
    read_all = true;
}

void Genome::store(gvector<unsigned int>* words, const unsigned char* text, uint64_t len, uint64_t& counter) {
    const bool limited = !read_all;
    const uint64_t limit = my_end + 1024;
    if (limited && counter > limit) return;
    if (len == 0) return;

    // The counts in locals while the block is packed (the caller's counter
    // and these members may share cache lines with other threads' data).
    uint64_t count = counter;
    auto fill = word_fill;
    auto index = word_index;
    // The word being filled: a partial word is the last element, resumed here.
    uint32_t word = 0;
    if (fill > 0) {
        word = (*words)[index];
        words->pop_back();
    }
    uint64_t i = 0;
    bool ended = false;
    while (i < len && !ended) {
        // Whole words of bases at once where nothing else comes between.
        uint32_t eight = 0;
        if (!limited && fill == 0 && count >= my_start && i + 8 <= len && eight_bases(text + i, eight)) {
            words->push_back(eight);
            ++index;
            count += 8;
            i += 8;
            continue;
        }
        const unsigned char ch = text[i];
        const uint8_t code = g_gen_CONVERSION[ch];
        if (code <= 4) {
            ++i;
            ++count;
            if (limited && count > limit) {
                ended = true;   // counted, not stored; packing ends for good
                break;
            }
            if (count - 1 < my_start) continue;
            word = (word << 4) | code;
            if (++fill == 8) {
                words->push_back(word);
                ++index;
                fill = 0;
                word = 0;
            }
        } else if (code == 5) {
            ++i;
        } else if (code == 6) {
            ended = true;
        } else {
            // A header line: skipped through its line feed (the builder reads its name).
            ++i;
            while (i < len && text[i] != '\n' && text[i] != 0) ++i;
            if (i < len && text[i] == '\n') ++i;
        }
    }
    if (fill > 0) words->push_back(word);
    counter = count;
    word_fill = fill;
    word_index = index;
}

void Genome::finish_store(gvector<unsigned int>* words) {
    if (word_fill > 0 && word_fill < 8 && !words->empty()) words->back() <<= 4 * (8 - word_fill);
}

void Genome::make_extra_arrays() {
    if (gSNP) std::cout << "Finding SNPs" << std::endl;
    if (gBISULFITE) std::cout << "Using bisulfite conversion techniques" << std::endl;
    if (gATOG) std::cout << "Using AtoG conversion techniques" << std::endl;
    if (!(gSNP || gBISULFITE || gBISULFITE2 || gATOG || gATOG2)) return;
    if (base_counts[0] && base_count_size_ != genome_size)
        for (auto& counts : base_counts) counts.reset();
    for (auto& counts : base_counts) {
        if (!counts)
            counts = zeroed<float>(genome_size);
        else
            std::memset(counts.get(), 0, genome_size * sizeof(float));
    }
    base_count_size_ = genome_size;
}

uint64_t Genome::count() {
    if (gVERBOSE != 0) std::cout << "Counting Genome to Reserve Size..." << std::endl;
    if (genome_size != 0) {
        std::fprintf(stderr, "Already determined genome size (probably because of a --read_file argument\n");
        return genome_size;
    }
    PassPlan plan;
    plan.pack = false;
    plan.progress = false;
    ReferencePass pass(*this, plan, nullptr, nullptr);
    pass.run();
    index_names();
    if (gVERBOSE != 0) std::cout << "...Finished!\n" << std::endl;
    return pass.counted();
}

void Genome::install_words(uint32_t* words, uint64_t word_count) {
    genome_array.reset(words);
    coverage.reset();
    genome_size = word_count * GEN_PACK;
    const uint64_t bin = gGEN_SIZE ? gGEN_SIZE : 1;
    coverage_bins_ = (genome_size + bin - 1) / bin;
    // Left null when it cannot be had; the caller reports that.
    coverage.reset(static_cast<float*>(std::calloc(coverage_bins_ ? coverage_bins_ : 1, sizeof(float))));
    if (!coverage) coverage_bins_ = 0;
}

void Genome::index_names() {
    name_index_.clear();
    name_index_.reserve(NAMES.size());
    for (size_t i = 0; i < NAMES.size(); ++i) name_index_[NAMES[i].first] = i;   // the last entry wins
    indexed_names_ = NAMES.size();
}

// ---------------------------------------------------------------------------
// Build flows

void Genome::LoadGenome() {
    if (gREAD) {
        const char* path = gREAD_FN ? gREAD_FN : "";
        std::fprintf(stderr, "\tReading from file: %s and iproc:%d nproc:%d\n", path, iproc, nproc);
        readGen(path);
        std::fprintf(stderr, "\tFinished reading file %s.\n", path);
    } else {
        index_flag = true;
        hash_and_store();
    }
    if (gSAM2ZRP) make_extra_arrays();
    if (gSAVE) {
        const char* path = gSAVE_FN ? gSAVE_FN : "";
        std::fprintf(stderr, "\tSaving to file: %s\n", path);
        saveGen(path);
    }
}

void Genome::StoreGenome(bool extra) {
    gMER_SIZE = 32;
    index_flag = false;
    hash_and_store();
    if (extra) make_extra_arrays();
}

void Genome::StoreGenome() { StoreGenome(true); }
