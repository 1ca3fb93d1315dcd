// Block reader of one reference FASTA file: large blocks that overlap by one
// k-mer length, so that every k-mer lies whole inside some block.  It keeps
// no file open between calls: each operation opens the file, reads and
// closes it again.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

class Reader {
public:
    Reader() = default;
    explicit Reader(const char* path);   // Reader() then Init(path)
    ~Reader() = default;
    Reader(const Reader&) = delete;
    // Copies path, last_count, offset, at_end and name (not file_size).
    Reader& operator=(const Reader& other);

    // Makes path the current file: reads its first line for the record name
    // and sizes it.  Throws the text "Bad File: <path>" (path cut to 140
    // characters) when it cannot be opened or is a directory, and the text
    // of damaged_file_message when its first line holds a NUL byte.
    void Init(const char* path);
    void use(const char* path) { Init(path); }

    // Delivers the next block of up to gBUFFER_SIZE bytes into buf (room for
    // gBUFFER_SIZE + 1), NUL-terminated.  Returns 1 when more blocks follow,
    // 0 for the last block (which still holds data) and after it.  Throws
    // "Bad File: <path>" when the file cannot be opened or read, and the
    // text of damaged_file_message for a block that holds a NUL byte.
    int read(unsigned char* buf);

    // The rest of the line that starts right after the last delivered block,
    // at most 1023 characters, in an array of 1026; moves the next block
    // behind that line.  On failure (no file, end of file first, a line of
    // 1024 or more) warns and leaves the offset alone.
    std::unique_ptr<char[]> ReadLine();

    // Like ReadLine for a line of any length: keeps its first `keep`
    // characters in head and moves the next block behind the line feed (or
    // to the end of the file when none follows).  Returns whether a line feed
    // ended the line.  Used by the genome builder for long headers.  Throws
    // like read for a NUL byte in the line.
    bool SkipLine(std::string& head, size_t keep);

    void ShiftOffset(int n) { offset += static_cast<uint64_t>(static_cast<int64_t>(n)); }
    std::string GetName() const { return name; }
    uint64_t GetFileSize() const { return file_size; }

    // Self-test stub: writes "**EMPTY**" and a line end, returns true.
    static bool Test(std::ostream& out, unsigned& count);

    std::unique_ptr<char[]> filename;   // copy of the current path; null before Init
    uint64_t last_count = 0;            // bytes delivered by the last read
    uint64_t offset = 0;                // file offset of the next block
    bool at_end = false;                // the block that reached the end has been delivered
    std::string name;                   // first record's name, or the path
    bool named_by_header = false;       // name is the text of a header line
    uint64_t file_size = 0;             // size of the file in bytes
    bool quiet = false;                 // no progress lines (a second pass over known files)
};

// The text thrown for a reference file that cannot be used: "Bad File: "
// and at most the first 140 characters of the path.
std::string bad_file_message(const char* path);
// The text thrown for a reference file with a NUL byte, which would end
// the data the build sees: "Damaged reference file <path>: NUL byte at
// offset <offset>".
std::string damaged_file_message(const char* path, uint64_t offset);
