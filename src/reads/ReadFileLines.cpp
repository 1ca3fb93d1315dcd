#include "ReadFileLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "reads/SeqReader.h"
#include "settings/Read.h"
#include "settings/ThreadParts.h"

namespace read_input {

namespace {
constexpr size_t kSmallestBuffer = 4096;
constexpr size_t kFirstBufferSize = 128 * 1024;
constexpr size_t kCountChunkSize = 1024 * 1024;
constexpr size_t kDetectChunkSize = 4096;

[[noreturn]] void throw_read_error(const std::string& path, int error) {
    throw Exception("Could not read file " + path + ": " + std::system_category().message(error));
}
}  // namespace

ReadFile::~ReadFile() { close(); }

bool ReadFile::open(const std::string& path) {
    close();
    path_ = path;
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
}

bool ReadFile::seek(uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

size_t ReadFile::read(char* into, size_t size) {
    for (;;) {
        ssize_t got = ::read(fd_, into, size);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) throw_read_error(path_, errno);
    }
}

uint64_t ReadFile::size() const {
    struct stat info;
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<uint64_t>(info.st_size);
}

FileIdentity ReadFile::identity() const {
    struct stat info;
    if (::fstat(fd_, &info) != 0) throw_read_error(path_, errno);
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
            static_cast<uint64_t>(info.st_size)};
}

namespace {
// A buffer big enough for what is left of a small file, and at most `cap`
// for a large one; lines longer than it make it grow.
size_t buffer_size_for(uint64_t bytes_left, size_t cap) {
    return static_cast<size_t>(std::clamp<uint64_t>(bytes_left + 1, kSmallestBuffer, cap));
}
}  // namespace

void ReadFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

LineReader::LineReader(ReadFile& file, std::vector<char>& buffer, uint64_t start)
    : file_(file), buffer_(buffer), position_(start) {
    uint64_t size = file.size();
    size_t wanted = buffer_size_for(size > start ? size - start : 0, kFirstBufferSize);
    if (buffer_.size() < wanted) buffer_.resize(wanted);
}

bool LineReader::fill() {
    if (file_done_) return false;
    if (begin_ > 0) {
        // Keep the unfinished line at the front so the buffer only grows
        // for lines longer than itself.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    size_t got = file_.read(buffer_.data() + end_, buffer_.size() - end_);
    if (got == 0) {
        file_done_ = true;
        return false;
    }
    end_ += got;
    return true;
}

bool LineReader::next(std::string_view& line) {
    size_t scanned = 0;  // bytes of the current line already searched
    for (;;) {
        const char* start = buffer_.data() + begin_;
        size_t available = end_ - begin_;
        const void* lf = std::memchr(start + scanned, '\n', available - scanned);
        if (lf) {
            size_t length = static_cast<const char*>(lf) - start;
            last_consumed_ = length + 1;
            begin_ += length + 1;
            if (length > 0 && start[length - 1] == '\r') --length;
            line = std::string_view(start, length);
            position_ += last_consumed_;
            return true;
        }
        scanned = available;
        if (!fill()) {
            if (begin_ == end_) {
                met_end_ = true;
                last_consumed_ = 0;
                line = std::string_view();
                return false;
            }
            // A last line without a line feed is a line all the same.
            start = buffer_.data() + begin_;
            size_t length = end_ - begin_;
            last_consumed_ = length;
            begin_ = end_;
            if (start[length - 1] == '\r') --length;
            line = std::string_view(start, length);
            position_ += last_consumed_;
            return true;
        }
    }
}

bool LineReader::next(std::string& line) {
    std::string_view view;
    bool got = next(view);
    line.assign(view.data(), view.size());
    return got;
}

int LineReader::peek() {
    if (begin_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[begin_]);
}

namespace {

// Line feeds in p[0, n), and line starts that hold '>' (a line starts after
// every line feed; `before` is the byte in front of p[0]).
void count_chunk(const char* p, size_t n, char before, LineCounts& counts) {
    size_t i = 0;
    uint64_t lines = 0;
    uint64_t headers = 0;
    if (n > 0) {
        lines += p[0] == '\n';
        headers += before == '\n' && p[0] == '>';
        i = 1;
    }
#if defined(__SSE2__)
    // Byte-wise counters, each match subtracting -1; summed before a byte
    // could pass 255.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i zero = _mm_setzero_si128();
    auto sum_bytes = [&](__m128i counters) {
        __m128i sums = _mm_sad_epu8(counters, zero);
        return static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    };
    while (i + 16 <= n) {
        __m128i lf_count = zero, head_count = zero;
        for (int round = 0; round < 255 && i + 16 <= n; ++round, i += 16) {
            __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
            lf_count = _mm_sub_epi8(lf_count, _mm_cmpeq_epi8(here, lf));
            head_count = _mm_sub_epi8(head_count, _mm_and_si128(_mm_cmpeq_epi8(here, gt), _mm_cmpeq_epi8(prev, lf)));
        }
        lines += sum_bytes(lf_count);
        headers += sum_bytes(head_count);
    }
#endif
    for (; i < n; ++i) {
        lines += p[i] == '\n';
        headers += p[i - 1] == '\n' && p[i] == '>';
    }
    counts.lines += lines;
    counts.header_lines += headers;
}

}  // namespace

namespace {

// Counts the file's bytes from its position on, `limit` at most, in chunks
// through buffer; before is the byte ahead of them ('\n' at the start),
// and becomes the last byte counted.
void count_from(ReadFile& in, uint64_t limit, std::vector<char>& buffer, char& before, LineCounts& counts) {
    while (limit > 0) {
        size_t got = in.read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit)));
        if (got == 0) break;
        count_chunk(buffer.data(), got, before, counts);
        before = buffer[got - 1];
        limit -= got;
    }
}

// The file in parts, one thread each; false when a part cannot be reached.
bool count_in_parts(const std::string& path, uint64_t size, size_t parts, LineCounts& total, char& last) {
    std::vector<LineCounts> counts(parts);
    std::vector<char> lasts(parts, '\n');
    std::vector<std::exception_ptr> errors(parts);
    std::vector<char> reached(parts, 0);
    const auto offset = [&](size_t t) { return size * t / parts; };
    run_parts(parts, [&](size_t t) {
        try {
            ReadFile in;
            if (!in.open(path)) throw_read_error(path, errno);
            char before = '\n';
            if (t > 0) {
                if (!in.seek(offset(t) - 1) || in.read(&before, 1) != 1) return;
            }
            std::vector<char> buffer(kCountChunkSize);
            lasts[t] = before;
            count_from(in, offset(t + 1) - offset(t), buffer, lasts[t], counts[t]);
            reached[t] = 1;
        } catch (...) {
            errors[t] = std::current_exception();
        }
    });
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    if (std::find(reached.begin(), reached.end(), 0) != reached.end()) return false;
    for (const LineCounts& part : counts) {
        total.lines += part.lines;
        total.header_lines += part.header_lines;
    }
    last = lasts.back();
    return true;
}

// Parts of at least this many bytes.
constexpr uint64_t kCountPartSize = uint64_t{4} << 20;

}  // namespace

LineCounts count_lines(const std::string& path, std::vector<char>& buffer, size_t threads) {
    ReadFile in;
    if (!in.open(path)) throw_read_error(path, errno);
    const uint64_t size = in.size();
    LineCounts counts;
    char before = '\n';  // the file's start is a line start
    const size_t parts = static_cast<size_t>(std::min<uint64_t>(threads, size / kCountPartSize));
    if (parts < 2 || !count_in_parts(path, size, parts, counts, before)) {
        counts = LineCounts{};
        before = '\n';
        size_t wanted = buffer_size_for(size, kCountChunkSize);
        if (buffer.size() < wanted) buffer.resize(wanted);
        count_from(in, ~uint64_t{0}, buffer, before, counts);
    }
    if (before != '\n') ++counts.lines;  // a last line without a line feed
    return counts;
}

void refuse_unless_regular(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw Exception("Could not read file " + path +
                        ": not a regular file (a pipe, FIFO or device cannot be counted and then read again;"
                        " save the reads to a file first)");
}

bool detect_format(const std::string& path, uint32_t& type) {
    ReadFile in;
    if (!in.open(path)) return false;
    char chunk[kDetectChunkSize];
    bool first = true;
    bool line_has_text = false;   // the current line holds more than a carriage return
    for (;;) {
        size_t got = in.read(chunk, sizeof chunk);
        if (got == 0) break;
        size_t i = 0;
        if (first) {
            first = false;
            if (chunk[0] == '@') { type = kFastqFile; return true; }
            if (chunk[0] == '>') { type = kFastaFile; return true; }
        }
        // PRB lines separate their numbers by blanks, INT lines by tabs; the
        // first line that is not empty decides (a PRB read may have no
        // positions, and a leading empty line must not make its file INT).
        for (; i < got; ++i) {
            if (chunk[i] == ' ') { type = kPrbFile; return true; }
            if (chunk[i] == '\t' || (chunk[i] == '\n' && line_has_text)) { type = kIntFile; return true; }
            line_has_text = chunk[i] != '\n' && (chunk[i] != '\r' || line_has_text);
        }
    }
    type = kIntFile;  // an empty file, or lines without blank or tab
    return true;
}

void write_text(std::FILE* stream, const std::string& text) {
    if (ReadMessages* capture = CaptureReadMessages::current()) {
        capture->kept.emplace_back(stream, text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

void write_format(std::FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    write_text(stream, text);
}

}  // namespace read_input

namespace {
thread_local ReadMessages* tCapture = nullptr;
}  // namespace

void ReadMessages::write_out() {
    for (const auto& [stream, text] : kept) std::fwrite(text.data(), 1, text.size(), stream);
    kept.clear();
}

CaptureReadMessages::CaptureReadMessages(ReadMessages& into) : outer_(tCapture) { tCapture = &into; }
CaptureReadMessages::~CaptureReadMessages() { tCapture = outer_; }
ReadMessages* CaptureReadMessages::current() { return tCapture; }
