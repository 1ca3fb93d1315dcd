// Line-by-line access to read files, shared by the read parsers, the
// skip routines and counting.
//
// A line is everything up to a line feed, or up to the end of the file for a
// last line without one.  A carriage return right before the line end
// belongs to the line end.  Lines of any length are read whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "reads/SeqReader.h"

namespace read_input {

// An open read file; closed when it goes out of scope, also on a throw.
class ReadFile {
public:
    ReadFile() = default;
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    ~ReadFile();

    // False when the file cannot be opened.
    bool open(const std::string& path);
    // False when the file cannot be positioned there.
    bool seek(uint64_t offset);
    // Up to size bytes; 0 at the end of the file.  A read error throws an
    // Exception naming the file.
    size_t read(char* into, size_t size);
    void close();
    // Size of the file in bytes, 0 when unknown (a pipe).
    uint64_t size() const;
    // Device, inode and size of the open file.
    FileIdentity identity() const;
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

class LineReader {
public:
    // Reads file from its current position (start) on, through buffer,
    // which grows as long lines need and is kept by the caller for reuse.
    LineReader(ReadFile& file, std::vector<char>& buffer, uint64_t start);

    // The next line without its line end, valid until the next call.
    // Returns false when nothing was left to read (the end was met); the
    // line is then empty.
    bool next(std::string_view& line);
    // The same, copied into line.
    bool next(std::string& line);
    // The next byte without consuming it, or -1 at the end of the file.
    int peek();

    // A read has met the end of the file.
    bool met_end() const { return met_end_; }
    // Absolute file position after the last consumed byte.
    uint64_t position() const { return position_; }
    // Bytes the last call of next consumed, line end included.
    uint64_t last_consumed() const { return last_consumed_; }

private:
    // Reads more bytes; false when the file has none left.
    bool fill();

    ReadFile& file_;
    std::vector<char>& buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool file_done_ = false;
    bool met_end_ = false;
    uint64_t position_;
    uint64_t last_consumed_ = 0;
};

// Line statistics of a whole file, counted with the same line rule.
struct LineCounts {
    uint64_t lines = 0;          // lines, a last one without a line feed included
    uint64_t header_lines = 0;   // lines whose first character is '>'
};
// Throws an Exception when the file cannot be opened or read.  A large
// file is counted in parts by up to `threads` threads at once.
LineCounts count_lines(const std::string& path, std::vector<char>& buffer, size_t threads = 1);

// Throws an Exception naming the file when path exists but is no regular
// file.  The reader counts a file's reads before it reads them and reopens
// the file at an offset for every batch, which a pipe, FIFO or device
// cannot serve (opening a FIFO even waits for a writer), so such a file is
// refused before it is opened.  A path that cannot be looked up is left to
// the caller's open, which reports it as before.
void refuse_unless_regular(const std::string& path);

// The first bytes of a file, as far as format detection needs them:
// returns the format code, or throws nothing and reports false when the
// file cannot be opened.
bool detect_format(const std::string& path, uint32_t& type);

// Writes text as it stands (never as a format) to a C stream: the read
// input's messages carry names and sequence text from the files.  While a
// MessageCapture is open on the calling thread the text is kept there
// instead.
void write_text(std::FILE* stream, const std::string& text);
// The same for a printf format made by the program itself.
void write_format(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace read_input
