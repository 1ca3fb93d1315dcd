// Block reader of one reference FASTA file (see ReferenceReader.h).
#include "reference/ReferenceReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "settings/RunSettings.h"

namespace {

// An open file for one operation; closed when it goes out of scope.
struct OpenFile {
    std::FILE* file = nullptr;
    explicit OpenFile(const char* path) : file(path ? std::fopen(path, "rb") : nullptr) {
        // A directory opens but cannot be read: refuse it here.
        struct stat info;
        if (file && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fclose(file);
            file = nullptr;
            // Set after fclose, which may change errno itself, so that the perror in refuse_file
            // prints the directory error.
            errno = EISDIR;
        }
    }
    ~OpenFile() {
        if (file) std::fclose(file);
    }
    // A copy would close the same FILE a second time in its destructor.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    explicit operator bool() const { return file != nullptr; }
};

// Call it before anything else can change errno, because perror prints the reason first. What it
// throws is a std::string, so a handler for std::exception does not catch it.
[[noreturn]] void refuse_file(const char* path) {
    std::perror("");
    throw bad_file_message(path);
}

// Refuses the file when bytes [0, n), which lie at `offset` in it, hold a NUL.
void refuse_nul(const char* path, const void* bytes, size_t n, uint64_t offset) {
    // The message gives the place in the file, not in the buffer: a NUL at index 24 of a block
    // read from offset 1000 is reported at 1024.
    if (const void* nul = std::memchr(bytes, 0, n))
        throw damaged_file_message(path, offset + static_cast<uint64_t>(static_cast<const char*>(nul) -
                                                                         static_cast<const char*>(bytes)));
}

// The result comes from new[] and belongs to the caller; text must not be null.
char* copy_text(const char* text) {
    const size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

}   // namespace

std::string bad_file_message(const char* path) {
    std::string message = "Bad File: ";
    if (path) message.append(path, strnlen(path, 140));
    return message;
}

std::string damaged_file_message(const char* path, uint64_t offset) {
    return "Damaged reference file " + std::string(path ? path : "") + ": NUL byte at offset " + std::to_string(offset);
}

Reader::Reader(const char* path) { Init(path); }

Reader& Reader::operator=(const Reader& other) {
    if (this == &other) return *this;
    filename.reset(other.filename ? copy_text(other.filename.get()) : nullptr);
    last_count = other.last_count;
    offset = other.offset;
    at_end = other.at_end;
    name = other.name;
    return *this;
}

void Reader::Init(const char* path) {
    filename.reset(copy_text(path ? path : ""));
    last_count = 0;
    at_end = false;

    OpenFile in(filename.get());
    if (!in) refuse_file(filename.get());

    char* line = nullptr;
    size_t room = 0;
    // An empty file gives -1 here, so first stays empty and the path becomes the name. getline
    // allocates the line, which is why it is freed even then.
    const ssize_t got = getline(&line, &room, in.file);
    std::string first = got > 0 ? std::string(line, static_cast<size_t>(got)) : std::string();
    std::free(line);
    if (std::ferror(in.file)) refuse_file(filename.get());
    refuse_nul(filename.get(), first.data(), first.size(), 0);
    if (!first.empty() && first.back() == '\n') first.pop_back();

    named_by_header = !first.empty() && first[0] == '>';
    if (named_by_header) {
        name = first.substr(1);
        if (gVERBOSE != 0 && !quiet) std::cout << "Reading: " << name << std::endl;
        // For ">chr1" and a line feed the name has 4 characters and offset is 5, the line feed
        // itself. The first block therefore begins with a line break, which the scan passes over.
        offset = name.size() + 1;   // the line feed that ends the header line
    } else {
        name = filename.get();
        offset = 0;
    }

    if (fseeko(in.file, 0, SEEK_END) != 0) refuse_file(filename.get());
    const off_t end = ftello(in.file);
    if (end < 0) refuse_file(filename.get());
    file_size = static_cast<uint64_t>(end);
}

// Returns 1 when another block must be read and 0 for the last one, whose last_count bytes still
// have to be used. buf needs gBUFFER_SIZE + 1 bytes, one for the closing NUL. A file that ends
// exactly with a full block returns 1, and the next call delivers just the repeated tail.
int Reader::read(unsigned char* buf) {
    if (at_end) return 0;
    OpenFile in(filename.get());
    if (!in) refuse_file(filename.get());
    const size_t want = gBUFFER_SIZE > 0 ? static_cast<size_t>(gBUFFER_SIZE) : 0;
    size_t got = 0;
    if (fseeko(in.file, static_cast<off_t>(offset), SEEK_SET) == 0)
        got = std::fread(buf, 1, want, in.file);
    else if (offset < file_size)
        refuse_file(filename.get());
    if (std::ferror(in.file)) refuse_file(filename.get());
    refuse_nul(filename.get(), buf, got, offset);
    last_count = got;
    buf[got] = 0;
    // Read errors were refused above, so a short block can only mean the end of the file.
    if (got < want || want == 0) {
        at_end = true;
        return 0;
    }
    // Steps back gMER_SIZE bytes so that k-mers across the border are seen whole: with blocks of
    // 1000 and a mer size of 10, the second starts at 990. It moves forward only while the buffer
    // is larger than the mer size, which the ReferencePass constructor checks.
    offset += last_count - static_cast<uint64_t>(static_cast<int64_t>(gMER_SIZE));
    return 1;
}

std::unique_ptr<char[]> Reader::ReadLine() {
    std::unique_ptr<char[]> result(new char[1026]);
    result[0] = 0;
    bool ok = false;
    size_t consumed = 0;
    size_t length = 0;
    OpenFile in(filename.get());
    // Adding gMER_SIZE undoes the overlap that read() left, giving the first byte after the last
    // block.
    const uint64_t from = offset + static_cast<uint64_t>(static_cast<int64_t>(gMER_SIZE));
    if (in && fseeko(in.file, static_cast<off_t>(from), SEEK_SET) == 0) {
        int ch;
        while ((ch = std::getc(in.file)) != EOF) {
            ++consumed;
            if (ch == '\n') {
                ok = true;
                break;
            }
            if (length == 1023) break;   // 1024 characters or more: too long
            result[length++] = static_cast<char>(ch);
        }
        result[length] = 0;
    }
    // No line feed within the limit: offset stays as it was, and the text read so far is returned.
    if (!ok) {
        result[1024] = 0;
        std::cout << "WARNING: Reading Failed!" << std::endl;
        return result;
    }
    if (gVERBOSE > 1 && !quiet)
        std::printf("Read %d bases just barely.  Going to increment by %d: %s\n", static_cast<int>(consumed),
                    gMER_SIZE + static_cast<int>(length), result.get());
    offset = from + consumed;   // the next block starts right after the line feed
    return result;
}

// Meant for use right after read() returned 1, when offset lies gMER_SIZE before the end of that
// block. Characters beyond keep are read but dropped, so a header of any length is passed. Returns
// false when the file ends before a line feed.
bool Reader::SkipLine(std::string& head, size_t keep) {
    OpenFile in(filename.get());
    if (!in) refuse_file(filename.get());
    const uint64_t from = offset + static_cast<uint64_t>(static_cast<int64_t>(gMER_SIZE));
    if (fseeko(in.file, static_cast<off_t>(from), SEEK_SET) != 0) return false;
    uint64_t consumed = 0;
    bool ended = false;
    int ch;
    while ((ch = std::getc(in.file)) != EOF) {
        ++consumed;
        if (ch == '\n') {
            ended = true;
            break;
        }
        // consumed already counts this byte, hence the minus one.
        if (ch == 0) throw damaged_file_message(filename.get(), from + consumed - 1);
        if (head.size() < keep) head.push_back(static_cast<char>(ch));
    }
    // getc returns EOF for a read error too; unchecked, it would pass for the end of the file.
    if (std::ferror(in.file)) refuse_file(filename.get());
    // The next block starts right after the line (or at the end of the file).
    offset = from + consumed;
    return ended;
}

bool Reader::Test(std::ostream& out, unsigned& count) {
    (void)count;
    out << "**EMPTY**" << std::endl;
    Reader scratch;
    return true;
}
