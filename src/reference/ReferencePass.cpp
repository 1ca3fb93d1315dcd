// The pass over the reference FASTA files (see ReferencePass.h).
#include "reference/ReferencePass.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "reference/Vastrel.h"
#include "settings/Read.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace {

// Longest record name taken from a header line.
constexpr size_t kHeaderNameLimit = 200;
// Blocks larger than this are not copied out for other threads, and the
// copies in circulation take at most kMostCopyBytes (two at least).
constexpr uint64_t kLargestSharedBlock = uint64_t{4} << 20;
constexpr uint64_t kMostCopyBytes = uint64_t{32} << 20;

// A record's name: its header text cut to kHeaderNameLimit characters (a
// file's path stays whole), with blanks, tabs and line ends as "_".
std::string record_name(std::string text, bool fromHeader) {
    if (fromHeader && text.size() > kHeaderNameLimit) text.resize(kHeaderNameLimit);
    Genome::ReplaceSpaceWithUnderscore(text);
    return text;
}

// Whether g_gen_CONVERSION sorts the bytes as its default fill does: line
// breaks 10 to 13, NUL, '>', and bases (codes 0 to 4) for all others.
bool plain_kinds() {
    for (int byte = 0; byte < 256; ++byte) {
        const uint8_t kind = g_gen_CONVERSION[byte];
        const bool lineBreak = byte >= 10 && byte <= 13;
        const bool plain = lineBreak ? kind == 5 : byte == 0 ? kind == 6 : byte == '>' ? kind == 7 : kind <= 4;
        if (!plain) return false;
    }
    return true;
}

// The bytes from p on, up to n, that are bases or line breaks; bases grows
// by the bases among them.  Sixteen bytes at a time where the table is the
// plain one.
uint64_t skip_bases_and_breaks(const unsigned char* p, uint64_t n, uint64_t& bases, bool plain) {
    uint64_t i = 0;
    if (plain) {
        const __m128i nul = _mm_setzero_si128(), header = _mm_set1_epi8('>');
        const __m128i lineFeed = _mm_set1_epi8(10), three = _mm_set1_epi8(3);
        for (; i + 16 <= n; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, nul), _mm_cmpeq_epi8(bytes, header)))) break;
            const __m128i fromTen = _mm_sub_epi8(bytes, lineFeed);
            const __m128i lineBreak = _mm_cmpeq_epi8(_mm_min_epu8(fromTen, three), fromTen);   // 10 to 13
            bases += 16 - static_cast<uint64_t>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(lineBreak))));
        }
    }
    for (; i < n; ++i) {
        const uint8_t kind = g_gen_CONVERSION[p[i]];
        if (kind > 5) break;
        if (kind <= 4) ++bases;
    }
    return i;
}

}   // namespace

// Finds the k-mers of handed-out blocks on helper threads while the pass
// reads, packs and counts the next blocks.  A few block copies circulate:
// take() waits for a free one.
class ReferencePass::KmerJobs {
public:
    KmerJobs(const ReferencePass& pass, size_t helpers, uint64_t blockBytes) : pass_(pass) {
        // The copies in one large block, its pages made at once.
        const size_t count = static_cast<size_t>(
            std::clamp<uint64_t>(kMostCopyBytes / std::max<uint64_t>(1, blockBytes), 2, helpers + 2));
        bytes_.assign_zeroed(count * blockBytes);
        blocks_.resize(count);
        for (size_t b = 0; b < count; ++b) {
            blocks_[b].bytes = bytes_.data() + b * blockBytes;
            free_.push_back(&blocks_[b]);
        }
        for (size_t t = 0; t < helpers; ++t) {
            try {
                team_.emplace_back([this, t] { work(t); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~KmerJobs() { stop(); }

    bool running() const { return !team_.empty(); }

    KmerBlock& take() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return !free_.empty(); });
        KmerBlock* block = free_.back();
        free_.pop_back();
        return *block;
    }
    void submit(KmerBlock& block) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            queued_.push_back(&block);
        }
        changed_.notify_all();
    }
    // Waits until every block handed out is done; rethrows a helper's error.
    void drain() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return queued_.empty() && busy_ == 0; });
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }
    void stop() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& helper : team_) helper.join();
        team_.clear();
    }

private:
    void work(size_t helper) {
        std::unique_lock<std::mutex> hold(mutex_);
        while (true) {
            changed_.wait(hold, [&] { return stopping_ || !queued_.empty(); });
            if (queued_.empty()) return;
            KmerBlock* block = queued_.front();
            queued_.pop_front();
            ++busy_;
            hold.unlock();
            std::exception_ptr error;
            try {
                pass_.find_block_kmers(*block, helper);
            } catch (...) {
                error = std::current_exception();
            }
            hold.lock();
            if (error && !error_) error_ = error;
            --busy_;
            free_.push_back(block);
            changed_.notify_all();
        }
    }

    const ReferencePass& pass_;
    std::mutex mutex_;
    std::condition_variable changed_;
    LargeArray<unsigned char> bytes_;
    std::vector<KmerBlock> blocks_;
    std::vector<KmerBlock*> free_;
    std::deque<KmerBlock*> queued_;
    size_t busy_ = 0;
    bool stopping_ = false;
    std::exception_ptr error_;   // a helper's first error
    std::vector<std::thread> team_;
};

ReferencePass::Kmer ReferencePass::KmerShape::rolled_over(Kmer kmer, const unsigned char* bytes, uint64_t from,
                                                          uint64_t to) const {
    const int64_t enough = k - 1;
    Kmer last;   // the last bases of [from, to)
    for (uint64_t i = to; i > from && last.run < enough;) {
        const unsigned char ch = bytes[--i];
        if (g_gen_CONVERSION[ch] == 5) continue;   // a line break
        const uint8_t code = g_bs_CONVERSION[ch];
        if (code > 3) return last;
        last.key |= uint64_t{code} << (2 * last.run);
        ++last.run;
    }
    if (last.run == enough) return last;
    // Fewer bases than that: they continue kmer.
    kmer.key = ((kmer.key << (2 * last.run)) | last.key) & mask;
    kmer.run += last.run;
    return kmer;
}

ReferencePass::ReferencePass(Genome& genome, const PassPlan& plan, KmerSink* sink, gvector<unsigned int>* words)
    : genome_(genome), plan_(plan), sink_(sink), words_(words) {
    const int k = gMER_SIZE;
    if (k < 1) throw Exception("Invalid mer size for the genome: " + std::to_string(k));
    if (gBUFFER_SIZE <= k)
        throw Exception("Buffer size " + std::to_string(gBUFFER_SIZE) + " must be larger than the mer size " +
                        std::to_string(k));
    shape_.k = k;
    shape_.mask = k >= 32 ? ~uint64_t{0} : (uint64_t{1} << (2 * k)) - 1;
    shape_.stride = gGEN_SKIP > 0 ? static_cast<uint64_t>(gGEN_SKIP) : 1;
    block_.resize(static_cast<size_t>(gBUFFER_SIZE) + 1);
    reader_.quiet = !plan_.progress;
    plain_kinds_ = plain_kinds();
}

ReferencePass::~ReferencePass() = default;

// Not for a window of the genome: its end stops the pass inside a block,
// and the k-mers there are found in line.
bool ReferencePass::may_share() const {
    const bool quiet = !plan_.progress || gVERBOSE == 0;
    return sink_ != nullptr && genome_.read_all && quiet && static_cast<uint64_t>(gBUFFER_SIZE) <= kLargestSharedBlock;
}

void ReferencePass::run() {
    const auto& names = genome_.NAMES;
    std::vector<std::string> paths;
    for (size_t i = 0; i + 1 < names.size(); ++i) paths.push_back(names[i].first);
    run_files(paths);
}

void ReferencePass::run_files(const std::vector<std::string>& paths) {
    counter_ = 0;
    chars_stored_ = 0;
    stopped_ = false;
    records_.clear();
    shape_.first = genome_.my_start;
    const size_t helpers = may_share() ? sink_->share(most_threads() - 1) : 0;
    if (helpers > 0) {
        jobs_ = std::make_unique<KmerJobs>(*this, helpers, block_.size());
        if (!jobs_->running()) jobs_.reset();
    }
    for (const std::string& path : paths) {
        read_file(path);
        if (stopped_) break;
    }
    if (jobs_) {
        jobs_->drain();
        jobs_.reset();
    }
    if (sink_) {
        flush_kmers();
        sink_->finish();
    }
    if (!plan_.names) return;
    // The table: every record in file and record order, then the sentinel
    // (after an early stop, right after the record in progress).
    std::vector<ChromosomeEntry> table = std::move(records_);
    if (stopped_) table.emplace_back(current_name_, current_start_);
    table.emplace_back("end", chars_stored_);
    genome_.NAMES = std::move(table);
}

void ReferencePass::read_file(const std::string& path) {
    reader_.use(path.c_str());
    current_name_ = record_name(reader_.GetName(), reader_.named_by_header);
    current_start_ = chars_stored_;
    kmer_ = Kmer{};
    // A dot per interval of a fiftieth of the file (none below 50 bytes).
    dots_ = plan_.progress && gVERBOSE != 0 ? reader_.GetFileSize() / 50 : 0;

    unsigned char* buf = block_.data();
    const uint64_t B = static_cast<uint64_t>(gBUFFER_SIZE);
    const uint64_t bound = B - static_cast<uint64_t>(shape_.k);
    bool more = true;
    while (more && !stopped_) {
        more = reader_.read(buf) == 1;
        if (chars_stored_ != counter_) {
            if (gVERBOSE != 0)
                std::fprintf(stderr, "Possible Error at %s::%d: NE: chars_stored: %lu counter: %lu\n", "src/Vastrel",
                             173, chars_stored_, counter_);
            chars_stored_ = counter_;
        }
        if (plan_.pack) pack(buf, more ? bound : B);
        const uint64_t data = reader_.last_count;
        // A block followed by another is taken up to its bound (the rest
        // comes again); the last one up to its end.
        const uint64_t region = more ? bound : data;
        scan_block(buf, data, region, bound, more);
        if (!plan_.pack) chars_stored_ = counter_;
    }
    if (plan_.progress && gVERBOSE != 0) std::cout << std::endl;   // ends the line of dots
    if (!stopped_) records_.emplace_back(current_name_, current_start_);
}

void ReferencePass::pack(const unsigned char* buf, uint64_t length) {
    try {
        genome_.store(words_, buf, length, chars_stored_);
    } catch (const std::bad_alloc&) {
        std::cout << "Caught bad alloc around store!" << std::endl;
        throw std::bad_alloc();
    }
}

void ReferencePass::scan_block(const unsigned char* buf, uint64_t data, uint64_t region, uint64_t bound, bool more) {
    const uint64_t k = static_cast<uint64_t>(shape_.k);
    // With k-mer jobs this pass only counts and finds the headers; a job
    // finds the block's k-mers.
    KmerBlock* block = jobs_ ? &jobs_->take() : nullptr;
    if (block) {
        block->headers.clear();
        block->first = counter_;
        block->carried = kmer_;
    }
    const bool kmers = !block && (sink_ != nullptr || dots_ != 0);
    Kmer kmer = kmer_;
    uint64_t rollFrom = 0;   // with jobs: the bytes from here on make the k-mer left unfinished
    uint64_t i = 0;
    while (i < region) {
        // Only counting (the whole genome): bases and line breaks in bulk.
        if (block) {
            i += skip_bases_and_breaks(buf + i, region - i, counter_, plain_kinds_);
            if (i == region) break;
        }
        const unsigned char ch = buf[i];
        const uint8_t kind = g_gen_CONVERSION[ch];
        if (kind <= 4) {
            const uint64_t position = counter_;
            if (kmers && shape_.roll(kmer, g_bs_CONVERSION[ch])) found_kmer(kmer.key, position - (k - 1));
            ++counter_;
            if (past_window()) {
                if (kmers) finish_window(buf, i + 1, region, kmer, position);
                stop_early();
                return;
            }
            ++i;
        } else if (kind == 5) {
            ++i;   // line breaks are not bases and do not break a k-mer
        } else if (kind == 7) {
            const uint64_t at = i;
            i = header(buf, i, data, region, bound, more);
            if (block) block->headers.emplace_back(at, i);
            kmer = Kmer{};
            rollFrom = i;
            if (stopped_) return;
        } else {
            break;   // NUL: the reader refuses a file that holds one
        }
    }
    kmer_ = block ? shape_.rolled_over(kmer, buf, rollFrom, region) : kmer;
    if (block) hand_over(*block, buf, region);
}

uint64_t ReferencePass::header(const unsigned char* buf, uint64_t at, uint64_t data, uint64_t region, uint64_t bound,
                               bool more) {
    const uint64_t from = at + 1;
    const void* lf = from < data ? std::memchr(buf + from, '\n', data - from) : nullptr;
    const uint64_t j = lf ? static_cast<uint64_t>(static_cast<const unsigned char*>(lf) - buf) : data;
    std::string text(reinterpret_cast<const char*>(buf + from), std::min<uint64_t>(j - from, kHeaderNameLimit));

    uint64_t resume = region;
    if (lf) {
        // The line feed lies in the part the next block repeats: start it there.
        if (more && j >= bound) reader_.ShiftOffset(static_cast<int>(j - bound));
        resume = j + 1;
    } else if (more) {
        // The header runs past the block: the rest comes from the file, and
        // the next block starts after it.
        reader_.SkipLine(text, kHeaderNameLimit);
    }

    if (plan_.progress && gVERBOSE > 1) std::printf("Found new genome at pos %lu: %s\n", counter_, text.c_str());
    register_record(record_name(std::move(text), true));
    if (past_window()) stop_early();
    return resume;
}

void ReferencePass::found_kmer(uint64_t key, uint64_t position) {
    if (sink_ && shape_.indexed(position) && found_.add(key, position)) flush_kmers();
    if (dots_ != 0 && position % dots_ == 0) {
        std::fputs(".", stdout);
        std::fflush(stdout);
    }
}

void ReferencePass::hand_over(KmerBlock& block, const unsigned char* buf, uint64_t region) {
    std::memcpy(block.bytes, buf, region);
    block.region = region;
    if (!sink_->has_room(counter_)) {
        jobs_->drain();
        sink_->make_room(counter_);
    }
    jobs_->submit(block);
}

void ReferencePass::find_block_kmers(const KmerBlock& block, size_t helper) const {
    const KmerShape shape = shape_;
    const uint64_t k = static_cast<uint64_t>(shape.k);
    KmerBatch found;
    Kmer kmer = block.carried;
    uint64_t position = block.first;
    size_t header = 0;
    const uint64_t region = block.region;
    for (uint64_t i = 0; i < region;) {
        if (header < block.headers.size() && block.headers[header].first == i) {
            i = block.headers[header++].second;
            kmer = Kmer{};
            continue;
        }
        const unsigned char ch = block.bytes[i];
        const uint8_t kind = g_gen_CONVERSION[ch];
        if (kind > 5) break;   // NUL: the region never holds one
        if (kind <= 4) {
            if (shape.roll(kmer, g_bs_CONVERSION[ch]) && shape.indexed(position - (k - 1)) &&
                found.add(kmer.key, position - (k - 1))) {
                sink_->add_from(helper, found.keys, found.positions, found.n);
                found.n = 0;
            }
            ++position;
        }
        ++i;
    }
    if (found.n != 0) sink_->add_from(helper, found.keys, found.positions, found.n);
}

void ReferencePass::flush_kmers() {
    if (found_.n != 0) sink_->add(found_.keys, found_.positions, found_.n);
    found_.n = 0;
}

void ReferencePass::finish_window(const unsigned char* buf, uint64_t from, uint64_t region, Kmer kmer,
                                  uint64_t last) {
    const uint64_t k = static_cast<uint64_t>(shape_.k);
    uint64_t position = last;
    for (uint64_t i = from; i < region; ++i) {
        const uint8_t kind = g_gen_CONVERSION[buf[i]];
        if (kind == 5) continue;
        const uint8_t code = g_bs_CONVERSION[buf[i]];
        if (kind > 4 || code > 3) return;
        ++position;
        if (!shape_.roll(kmer, code)) continue;
        const uint64_t start = position - (k - 1);
        if (start > last) return;
        found_kmer(kmer.key, start);
    }
}

void ReferencePass::register_record(std::string name) {
    records_.emplace_back(std::move(current_name_), current_start_);
    current_name_ = std::move(name);
    current_start_ = counter_;
}

void ReferencePass::stop_early() { stopped_ = true; }
