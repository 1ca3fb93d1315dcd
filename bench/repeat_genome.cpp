// Large repetitive test genomes, and single-end reads simulated on them, for
// bench/run_genome_bench.sh.
//
//   repeat_genome genome --size BASES --seed N --out ref.fa
//   repeat_genome reads --ref ref.fa --count N --length L --seed N --out reads.fq
//
// The genome is mammal-like: a random background whose GC content drifts
// from region to region; interspersed repeats of two families, a SINE-like
// one of about 300 bases and a LINE-like one of about 6 kb, each with young
// copies (0.5-3% diverged from the family's consensus, full length) and old
// ones (10-25% diverged, often truncated), about 39% of the genome together;
// segmental duplications (copies of 5-100 kb of earlier sequence, 1-4%
// diverged, about 4%); microsatellites (units of 1-6 bases, about 2%); and a
// few runs of N.  Chromosomes are built and written one at a time, so memory
// stays at about one chromosome plus the duplication sources.
//
// Reads start uniformly over the places where a whole read fits between N
// runs and chromosome ends, on either strand, with Phred qualities that drop
// towards the read's end, substitution errors drawn from those qualities,
// rare one-base insertions and deletions, and SNPs of the sampled genome.
// Their names carry the truth the way dwgsim writes it:
// <chrom>_<1-based leftmost base>_<same>_<strand, 1 = reverse>_0_0_0_0:0:0_0:0:0_<hex index>/1.
//
// Both outputs depend on the seed alone (the generator is the program's own,
// not the C++ library's distributions).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// xoshiro256**, seeded through splitmix64.
class Random {
public:
    explicit Random(uint64_t seed) {
        for (auto& word : state_) word = splitmix(seed);
    }

    static uint64_t splitmix(uint64_t& x) {
        uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    uint64_t next() {
        const uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // 0 <= result < n.
    uint64_t below(uint64_t n) { return static_cast<uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64); }
    // lo <= result <= hi.
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    bool chance(double p) { return uniform() < p; }
    double log_uniform(double lo, double hi) { return lo * std::exp(uniform() * std::log(hi / lo)); }
    // Trials before the next success of probability p (p in (0, 1)).
    uint64_t geometric(double p) {
        const double u = uniform();
        return static_cast<uint64_t>(std::log1p(-u) / std::log1p(-p));
    }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t state_[4];
};

constexpr char kBases[] = "ACGT";

char complement(char base) {
    switch (base) {
        case 'A': return 'T';
        case 'C': return 'G';
        case 'G': return 'C';
        case 'T': return 'A';
        default: return 'N';
    }
}

int base_code(char base) {
    switch (base) {
        case 'A': return 0;
        case 'C': return 1;
        case 'G': return 2;
        case 'T': return 3;
        default: return -1;
    }
}

// Any base but `base`.
char other_base(char base, uint64_t pick) {
    const int code = base_code(base);
    return kBases[(code < 0 ? 0 : code + 1 + static_cast<int>(pick % 3)) & 3];
}

void reverse_complement(std::string& seq) {
    std::reverse(seq.begin(), seq.end());
    for (auto& base : seq) base = complement(base);
}

// Appends `count` random bases of GC share `gc`.  Each 16-bit slice of a
// random word gives one base: 15 bits choose GC or AT, one bit the base.
void append_random(std::string& out, uint64_t count, double gc, Random& rng) {
    const uint32_t threshold = static_cast<uint32_t>(gc * 32768.0);
    while (count > 0) {
        uint64_t word = rng.next();
        for (int slice = 0; slice < 4 && count > 0; ++slice, --count, word >>= 16) {
            const bool strong = (word & 0x7fff) < threshold;
            const bool second = (word >> 15) & 1;
            out.push_back(strong ? (second ? 'G' : 'C') : (second ? 'T' : 'A'));
        }
    }
}

// Appends `src` (reverse-complemented when `reverse`), diverged at `rate`
// of its bases: substitutions, transitions twice as often as transversions,
// and one change in ten a short insertion or deletion of 1-3 bases.
void append_diverged(std::string& out, std::string_view src, bool reverse, double rate, Random& rng) {
    const uint64_t n = src.size();
    const auto at = [&](uint64_t i) { return reverse ? complement(src[n - 1 - i]) : src[i]; };
    uint64_t i = 0;
    while (i < n) {
        const uint64_t end = std::min(n, i + rng.geometric(rate));
        for (; i < end; ++i) out.push_back(at(i));
        if (i == n) break;
        const uint64_t kind = rng.below(30);
        if (kind < 18) {  // transition
            static constexpr char kTransition[] = "GTAC";
            const int code = base_code(at(i));
            out.push_back(code < 0 ? at(i) : kTransition[code]);
            ++i;
        } else if (kind < 27) {  // transversion
            const int code = base_code(at(i));
            out.push_back(code < 0 ? at(i) : kBases[((code & 1) ^ 1) | (rng.below(2) << 1)]);
            ++i;
        } else if (kind < 29) {  // insertion
            append_random(out, rng.between(1, 3), 0.5, rng);
        } else {  // deletion
            i += rng.between(1, 3);
        }
    }
}

// --- genome -------------------------------------------------------------------

enum Kind { kBackground, kSineYoung, kSineOld, kLineYoung, kLineOld, kSegmental, kMicrosatellite, kKinds };

struct KindInfo {
    const char* name;
    double share;        // of the genome's bases
    double mean_length;  // first guess; the placed copies correct it
};

constexpr KindInfo kKindInfo[kKinds] = {
    {"background", 0.55, 800},         {"SINE young", 0.04, 325},  {"SINE old", 0.09, 230},
    {"LINE young", 0.05, 6025},        {"LINE old", 0.21, 2300},   {"segmental dup", 0.04, 31700},
    {"microsatellite", 0.02, 110},
};

constexpr uint64_t kSegmentalMin = 5000;
constexpr uint64_t kSegmentalMax = 100000;
// Duplication sources kept from earlier chromosomes, at most.
constexpr uint64_t kPoolLimit = 32'000'000;

class GenomeWriter {
public:
    GenomeWriter(uint64_t seed, std::FILE* out) : rng_(seed), out_(out) {
        sine_ = make_sine();
        line_.reserve(6000);
        append_random(line_, 6000, 0.42, rng_);
        for (int k = 0; k < kKinds; ++k) {
            placed_[k] = 0;
            copies_[k] = 1;
            length_sum_[k] = kKindInfo[k].mean_length;
        }
    }

    void write(uint64_t size) {
        const auto lengths = chromosome_lengths(size);
        for (size_t c = 0; c < lengths.size(); ++c) {
            build(lengths[c]);
            keep_sources();
            add_gaps();
            emit("chr" + std::to_string(c + 1));
        }
        report(size, lengths.size());
    }

private:
    // Two related monomers, an A-rich linker between them; the poly-A tail
    // is added per copy.
    std::string make_sine() {
        std::string left, seq;
        append_random(left, 130, 0.55, rng_);
        seq = left;
        seq += "AAAAAGAAAAAC";
        append_diverged(seq, left, false, 0.15, rng_);
        append_random(seq, 300 - std::min<size_t>(300, seq.size()), 0.55, rng_);
        seq.resize(300);
        return seq;
    }

    // 3 chromosomes below 20 Mbp, one more for every further 20 Mbp, 8 at
    // most; lengths fall from the first to the last, somewhat unevenly.
    std::vector<uint64_t> chromosome_lengths(uint64_t size) {
        const uint64_t count = std::min<uint64_t>(8, 3 + size / 20'000'000);
        std::vector<double> weights(count);
        double total = 0;
        for (uint64_t c = 0; c < count; ++c) {
            weights[c] = 1.0 - 0.5 * static_cast<double>(c) / static_cast<double>(count - 1) + rng_.uniform(0, 0.15);
            total += weights[c];
        }
        std::vector<uint64_t> lengths(count);
        uint64_t left = size;
        for (uint64_t c = 0; c + 1 < count; ++c) {
            lengths[c] = static_cast<uint64_t>(static_cast<double>(size) * weights[c] / total);
            left -= lengths[c];
        }
        lengths[count - 1] = left;
        return lengths;
    }

    // GC content at the end of the chromosome so far: it moves linearly
    // between values of 34-52% set every 100 kb to 1 Mb.
    double gc_here() {
        const uint64_t pos = chrom_.size();
        if (pos >= gc_region_end_) {
            gc_from_ = gc_to_;
            gc_to_ = rng_.uniform(0.34, 0.52);
            gc_region_start_ = pos;
            gc_region_end_ = pos + static_cast<uint64_t>(rng_.log_uniform(1e5, 1e6));
        }
        const double t = static_cast<double>(pos - gc_region_start_) / static_cast<double>(gc_region_end_ - gc_region_start_);
        return gc_from_ + (gc_to_ - gc_from_) * t;
    }

    Kind pick_kind() {
        double weights[kKinds];
        double total = 0;
        for (int k = 0; k < kKinds; ++k) {
            weights[k] = kKindInfo[k].share / (length_sum_[k] / static_cast<double>(copies_[k]));
            total += weights[k];
        }
        double u = rng_.uniform() * total;
        for (int k = 0; k < kKinds; ++k) {
            if (u < weights[k]) return static_cast<Kind>(k);
            u -= weights[k];
        }
        return kBackground;
    }

    // A copy of a family member: young ones whole, old ones whole or cut
    // (a LINE keeps its 3' end, a SINE any stretch); copies that reach the
    // 3' end carry a poly-A tail.
    void append_repeat(const std::string& consensus, bool young, bool keeps_3prime) {
        uint64_t begin = 0, end = consensus.size();
        if (!young && rng_.chance(0.6)) {
            if (keeps_3prime) {
                const double u = rng_.uniform();
                begin = end - std::max<uint64_t>(50, static_cast<uint64_t>(static_cast<double>(end) * (0.05 + 0.95 * u * u)));
            } else {
                const uint64_t length = static_cast<uint64_t>(static_cast<double>(end) * rng_.uniform(0.3, 1.0));
                begin = rng_.below(end - length + 1);
                end = begin + length;
            }
        }
        std::string copy = consensus.substr(begin, end - begin);
        if (end == consensus.size()) copy.append(rng_.between(10, 40), 'A');
        const double rate = young ? rng_.uniform(0.005, 0.03) : rng_.uniform(0.10, 0.25);
        append_diverged(chrom_, copy, rng_.chance(0.5), rate, rng_);
    }

    void append_microsatellite() {
        const uint64_t unit_length = rng_.between(1, 6);
        std::string unit;
        for (uint64_t i = 0; i < unit_length; ++i) unit.push_back(kBases[rng_.below(4)]);
        const uint64_t length = rng_.between(20, 200);
        for (uint64_t i = 0; i < length; ++i) {
            const char base = unit[i % unit_length];
            chrom_.push_back(rng_.chance(0.03) ? other_base(base, rng_.next()) : base);
        }
    }

    // A diverged copy of earlier sequence: of this chromosome or, half the
    // time when there are any, of a source kept from an earlier one.
    // Returns false when no source is long enough yet.
    bool append_segmental() {
        const uint64_t length = static_cast<uint64_t>(rng_.log_uniform(kSegmentalMin, kSegmentalMax));
        std::string source;
        if (!pool_.empty() && (rng_.chance(0.5) || chrom_.size() < 2 * length)) {
            const std::string& kept = pool_[rng_.below(pool_.size())];
            const uint64_t take = std::min<uint64_t>(length, kept.size());
            source = kept.substr(rng_.below(kept.size() - take + 1), take);
        } else if (chrom_.size() >= 2 * length) {
            source = chrom_.substr(rng_.below(chrom_.size() - length + 1), length);
        } else {
            return false;
        }
        append_diverged(chrom_, source, rng_.chance(0.5), rng_.uniform(0.01, 0.04), rng_);
        return true;
    }

    void build(uint64_t length) {
        chrom_.clear();
        chrom_.reserve(length + 2 * kSegmentalMax);
        gc_region_end_ = 0;
        gc_to_ = rng_.uniform(0.34, 0.52);
        while (chrom_.size() < length) {
            const Kind kind = pick_kind();
            const uint64_t before = chrom_.size();
            switch (kind) {
                case kBackground: {
                    const double gc = gc_here();
                    append_random(chrom_, 1 + rng_.geometric(1.0 / 800), gc, rng_);
                    break;
                }
                case kSineYoung: append_repeat(sine_, true, false); break;
                case kSineOld: append_repeat(sine_, false, false); break;
                case kLineYoung: append_repeat(line_, true, true); break;
                case kLineOld: append_repeat(line_, false, true); break;
                case kSegmental:
                    if (!append_segmental()) continue;
                    break;
                case kMicrosatellite: append_microsatellite(); break;
                case kKinds: break;
            }
            const uint64_t added = chrom_.size() - before;
            length_sum_[kind] += static_cast<double>(added);
            ++copies_[kind];
            placed_[kind] += added - (chrom_.size() > length ? chrom_.size() - length : 0);
        }
        chrom_.resize(length);
    }

    // Sources for duplications on later chromosomes: about as many bases
    // as a chromosome's share of duplications, the oldest let go past
    // kPoolLimit.
    void keep_sources() {
        const uint64_t want = static_cast<uint64_t>(static_cast<double>(chrom_.size()) * kKindInfo[kSegmental].share);
        for (uint64_t kept = 0; kept < want;) {
            const uint64_t length = std::min<uint64_t>(chrom_.size() / 4, static_cast<uint64_t>(rng_.log_uniform(kSegmentalMin, kSegmentalMax)));
            pool_.push_back(chrom_.substr(rng_.below(chrom_.size() - length + 1), length));
            pool_bases_ += length;
            kept += length;
        }
        while (pool_bases_ > kPoolLimit) {
            pool_bases_ -= pool_.front().size();
            pool_.pop_front();
        }
    }

    // One to three assembly gaps inside, and half the time one at the start.
    void add_gaps() {
        const uint64_t n = chrom_.size();
        const auto fill = [&](uint64_t at, double lo, double hi) {
            const uint64_t length = std::min<uint64_t>({n / 100, static_cast<uint64_t>(rng_.log_uniform(lo, hi)), n - at});
            std::fill_n(chrom_.begin() + static_cast<std::ptrdiff_t>(at), length, 'N');
        };
        if (rng_.chance(0.5)) fill(0, 1000, 20000);
        for (uint64_t gaps = rng_.between(1, 3); gaps > 0; --gaps) fill(n / 20 + rng_.below(n * 9 / 10), 100, 50000);
    }

    void emit(const std::string& name) {
        std::string text;
        text.reserve(chrom_.size() + chrom_.size() / 60 + name.size() + 3);
        text += '>';
        text += name;
        text += '\n';
        for (uint64_t i = 0; i < chrom_.size(); i += 60) {
            text.append(chrom_, i, 60);
            text += '\n';
        }
        if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) throw std::runtime_error("write failed");
        for (const char base : chrom_) {
            gc_bases_ += (base == 'C' || base == 'G');
            gap_bases_ += (base == 'N');
        }
    }

    void report(uint64_t size, size_t chromosomes) const {
        std::fprintf(stderr, "repeat_genome: %zu chromosomes, %llu bases, %.2f%% N, GC %.1f%% of the rest\n", chromosomes,
                     static_cast<unsigned long long>(size), 100.0 * static_cast<double>(gap_bases_) / static_cast<double>(size),
                     100.0 * static_cast<double>(gc_bases_) / static_cast<double>(size - gap_bases_));
        for (int k = 0; k < kKinds; ++k) {
            std::fprintf(stderr, "  %-15s %5.1f%% in %llu pieces\n", kKindInfo[k].name,
                         100.0 * static_cast<double>(placed_[k]) / static_cast<double>(size),
                         static_cast<unsigned long long>(copies_[k] - 1));
        }
    }

    Random rng_;
    std::FILE* out_;
    std::string sine_, line_, chrom_;
    std::deque<std::string> pool_;
    uint64_t pool_bases_ = 0;
    uint64_t placed_[kKinds], copies_[kKinds];
    double length_sum_[kKinds];
    uint64_t gc_region_start_ = 0, gc_region_end_ = 0;
    double gc_from_ = 0.42, gc_to_ = 0.42;
    uint64_t gap_bases_ = 0, gc_bases_ = 0;
};

// --- reads --------------------------------------------------------------------

struct Chromosome {
    std::string name, seq;
};

std::vector<Chromosome> read_fasta(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<Chromosome> chromosomes;
    std::string line;
    char buffer[1 << 16];
    const auto take = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '>') {
            chromosomes.push_back({line.substr(1, line.find_first_of(" \t") - 1), {}});
        } else if (!line.empty()) {
            if (chromosomes.empty()) throw std::runtime_error(path + ": sequence before the first header");
            for (const char c : line) chromosomes.back().seq.push_back(base_code(c & ~0x20) < 0 ? 'N' : static_cast<char>(c & ~0x20));
        }
        line.clear();
    };
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') take();
            else line.push_back(buffer[i]);
        }
    }
    take();
    std::fclose(in);
    return chromosomes;
}

struct Stretch {
    uint32_t chrom;
    uint64_t begin, end;  // a maximal run of bases without N
    uint64_t starts_before;
};

struct ReadCounts {
    uint64_t bases = 0, errors = 0, insertions = 0, deletions = 0, snps = 0, reverse = 0;
};

class ReadSimulator {
public:
    ReadSimulator(std::vector<Chromosome> genome, uint64_t length, uint64_t seed)
        : genome_(std::move(genome)), length_(length), seed_(seed), rng_(seed) {
        for (uint32_t c = 0; c < genome_.size(); ++c) {
            const std::string& seq = genome_[c].seq;
            for (uint64_t i = 0; i < seq.size();) {
                if (seq[i] == 'N') {
                    ++i;
                    continue;
                }
                const uint64_t begin = i;
                while (i < seq.size() && seq[i] != 'N') ++i;
                if (i - begin >= length_) {
                    stretches_.push_back({c, begin, i, starts_});
                    starts_ += i - begin - length_ + 1;
                }
            }
        }
        if (starts_ == 0) throw std::runtime_error("no stretch without N holds a whole read");
        for (int q = 0; q < 64; ++q) error_of_quality_[q] = std::pow(10.0, -q / 10.0);
    }

    void write(uint64_t count, std::FILE* out) {
        std::string seq, qual, text;
        for (uint64_t index = 0; index < count; ++index) {
            const auto [chrom, start, reverse] = simulate(seq, qual);
            char name[160];
            std::snprintf(name, sizeof name, "@%s_%llu_%llu_%d_0_0_0_0:0:0_0:0:0_%llx/1\n", genome_[chrom].name.c_str(),
                          static_cast<unsigned long long>(start + 1), static_cast<unsigned long long>(start + 1),
                          reverse ? 1 : 0, static_cast<unsigned long long>(index));
            text.assign(name);
            text += seq;
            text += "\n+\n";
            text += qual;
            text += '\n';
            if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) throw std::runtime_error("write failed");
        }
        const double bases = static_cast<double>(counts_.bases);
        std::fprintf(stderr,
                     "repeat_genome: %llu reads of %llu bases, %.1f%% reverse; substitution errors %.3f%%, "
                     "insertions %.4f%%, deletions %.4f%%, SNP bases %.3f%%\n",
                     static_cast<unsigned long long>(count), static_cast<unsigned long long>(length_),
                     100.0 * static_cast<double>(counts_.reverse) / static_cast<double>(count ? count : 1),
                     100.0 * static_cast<double>(counts_.errors) / bases, 100.0 * static_cast<double>(counts_.insertions) / bases,
                     100.0 * static_cast<double>(counts_.deletions) / bases, 100.0 * static_cast<double>(counts_.snps) / bases);
    }

private:
    static constexpr double kIndelRate = 0.0002;  // each of insertions and deletions, per base
    static constexpr uint64_t kSnpEvery = 1000;   // reference bases per SNP of the sample, on average

    struct Place {
        uint32_t chrom;
        uint64_t start;
        bool reverse;
    };

    // The sample's base at a reference position: one position in kSnpEvery
    // differs, by a hash of the seed and the position; half of those are
    // heterozygous, seen in half of the reads.
    char sample_base(uint32_t chrom, uint64_t pos, char ref) {
        uint64_t key = seed_ ^ (static_cast<uint64_t>(chrom) << 40) ^ pos;
        const uint64_t hash = Random::splitmix(key);
        if (hash % kSnpEvery != 0) return ref;
        if ((hash >> 32) & 1 && rng_.chance(0.5)) return ref;
        ++counts_.snps;
        return other_base(ref, hash >> 40);
    }

    // Phred quality of read base i: a curve from about 34 down to 18 at the
    // end, a per-read shift, noise, and now and then a bad base.
    int quality(uint64_t i, double shift) {
        const double x = static_cast<double>(i) / static_cast<double>(length_ > 1 ? length_ - 1 : 1);
        double q = 34.0 - 16.0 * x * x + shift;
        q += 2.0 * (rng_.uniform() + rng_.uniform() + rng_.uniform() - 1.5) * 2.0;
        if (rng_.chance(0.01)) q = static_cast<double>(rng_.between(2, 12));
        return static_cast<int>(std::clamp(std::lround(q), 2L, 41L));
    }

    Place simulate(std::string& seq, std::string& qual) {
        // Indels in read coordinates: 'I' read base absent from the
        // reference, 'D' one reference base skipped before the read base.
        std::string events(length_, 'M');
        uint64_t insertions = 0, deletions = 0;
        for (auto& e : events) {
            const double u = rng_.uniform();
            if (u < kIndelRate) e = 'I', ++insertions;
            else if (u < 2 * kIndelRate) e = 'D', ++deletions;
        }
        const uint64_t pick = rng_.below(starts_);
        const auto it = std::upper_bound(stretches_.begin(), stretches_.end(), pick,
                                         [](uint64_t p, const Stretch& s) { return p < s.starts_before; }) - 1;
        Place place{it->chrom, it->begin + (pick - it->starts_before), rng_.chance(0.5)};
        if (place.start + length_ + deletions - insertions > it->end) {
            std::replace(events.begin(), events.end(), 'D', 'M');
            deletions = 0;
        }
        const uint64_t span = length_ + deletions - insertions;
        std::string ref = genome_[place.chrom].seq.substr(place.start, span);
        for (uint64_t j = 0; j < span; ++j) ref[j] = sample_base(place.chrom, place.start + j, ref[j]);
        if (place.reverse) reverse_complement(ref);

        seq.clear();
        qual.clear();
        const double shift = rng_.uniform(-3.0, 2.0);
        uint64_t r = 0;
        for (uint64_t i = 0; i < length_; ++i) {
            const int q = quality(i, shift);
            char base;
            if (events[i] == 'I') {
                base = kBases[rng_.below(4)];
            } else {
                if (events[i] == 'D') ++r;
                base = ref[r++];
                if (rng_.chance(error_of_quality_[q])) {
                    base = other_base(base, rng_.next());
                    ++counts_.errors;
                }
            }
            seq.push_back(base);
            qual.push_back(static_cast<char>(33 + q));
        }
        counts_.bases += length_;
        counts_.insertions += insertions;
        counts_.deletions += deletions;
        counts_.reverse += place.reverse;
        return place;
    }

    std::vector<Chromosome> genome_;
    uint64_t length_, seed_;
    Random rng_;
    std::vector<Stretch> stretches_;
    uint64_t starts_ = 0;
    double error_of_quality_[64];
    ReadCounts counts_;
};

// --- command line -------------------------------------------------------------

[[noreturn]] void usage(const char* problem) {
    if (problem) std::fprintf(stderr, "repeat_genome: %s\n", problem);
    std::fprintf(stderr,
                 "usage: repeat_genome genome --size BASES --seed N --out ref.fa\n"
                 "       repeat_genome reads --ref ref.fa --count N [--length 100] --seed N --out reads.fq\n"
                 "BASES and N may end in k, M or G (thousands, millions, billions).\n");
    std::exit(2);
}

uint64_t number(const std::string& text) {
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (const std::exception&) {
        usage(("not a number: " + text).c_str());
    }
    const std::string suffix = text.substr(used);
    if (suffix == "k" || suffix == "K") value *= 1000ULL;
    else if (suffix == "M") value *= 1000'000ULL;
    else if (suffix == "G") value *= 1000'000'000ULL;
    else if (!suffix.empty()) usage(("not a number: " + text).c_str());
    return value;
}

// "--key value" pairs; every key must be among `allowed`.
std::map<std::string, std::string> options(int argc, char** argv, const std::vector<std::string>& allowed) {
    std::map<std::string, std::string> found;
    for (int i = 2; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key.rfind("--", 0) != 0 || std::find(allowed.begin(), allowed.end(), key.substr(2)) == allowed.end())
            usage(("unknown option " + key).c_str());
        if (i + 1 >= argc) usage(("no value for " + key).c_str());
        found[key.substr(2)] = argv[i + 1];
    }
    return found;
}

std::string required(const std::map<std::string, std::string>& found, const std::string& key) {
    const auto it = found.find(key);
    if (it == found.end()) usage(("--" + key + " is required").c_str());
    return it->second;
}

std::FILE* open_output(const std::string& path) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + path);
    return out;
}

void close_output(std::FILE* out, const std::string& path) {
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage(nullptr);
    const std::string command = argv[1];
    try {
        if (command == "genome") {
            const auto found = options(argc, argv, {"size", "seed", "out"});
            const uint64_t size = number(required(found, "size"));
            if (size < 10000) usage("--size must be at least 10000");
            const std::string path = required(found, "out");
            std::FILE* out = open_output(path);
            GenomeWriter(number(required(found, "seed")), out).write(size);
            close_output(out, path);
        } else if (command == "reads") {
            const auto found = options(argc, argv, {"ref", "count", "length", "seed", "out"});
            const uint64_t length = found.count("length") ? number(found.at("length")) : 100;
            if (length == 0) usage("--length must be positive");
            const uint64_t count = number(required(found, "count"));
            const uint64_t seed = number(required(found, "seed"));
            const std::string path = required(found, "out");
            ReadSimulator simulator(read_fasta(required(found, "ref")), length, seed);
            std::FILE* out = open_output(path);
            simulator.write(count, out);
            close_output(out, path);
        } else {
            usage(("unknown command " + command).c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "repeat_genome: %s\n", e.what());
        return 1;
    }
    return 0;
}
