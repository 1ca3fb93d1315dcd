// Tracebacks: the alignment text and CIGAR collected backwards, cursors over
// each layout of letters, and the global band computed row by row when the
// anti-diagonal layout would keep far more letters than the band has cells.
#pragma once

#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "BandMatrix.h"
#include "kernel/kelmar.h"

namespace {

// Collects an alignment from its last column to its first: the alignment
// string is written backwards from the end of a buffer of `columns` places,
// the CIGAR runs are kept last first and formatted once at the end.
class TracebackText {
public:
    TracebackText(std::vector<std::pair<uint32_t, char>>& runs, std::vector<char>& buffer, size_t columns)
        : runs_(runs) {
        runs_.clear();
        if (buffer.size() < columns) buffer.resize(columns);
        end_ = buffer.data() + columns;
        at_ = end_;
    }

    // One alignment column of operation op; equal neighbours form one run.
    void step(char column, char op) {
        *--at_ = column;
        extend(op, 1);
    }
    void steps(size_t n, char column, char op) {
        at_ -= n;
        std::memset(at_, column, n);
        extend(op, static_cast<uint32_t>(n));
    }
    // A run of its own (the soft clips), never joined to a neighbour.
    void run(size_t n, char column, char op) {
        flush();
        at_ -= n;
        std::memset(at_, column, n);
        runs_.push_back({static_cast<uint32_t>(n), op});
    }

    AlignmentResult finish() {
        flush();
        std::string cigar;
        cigar.reserve(runs_.size() * 4);
        char digits[16];
        for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
            const auto done = std::to_chars(digits, digits + sizeof digits, it->first);
            cigar.append(digits, done.ptr);
            cigar += it->second;
        }
        return {std::string(at_, end_), std::move(cigar)};
    }

private:
    void extend(char op, uint32_t n) {
        if (op != op_) {
            flush();
            op_ = op;
        }
        count_ += n;
    }
    void flush() {
        if (count_ != 0) runs_.push_back({count_, op_});
        count_ = 0;
        op_ = 0;
    }

    std::vector<std::pair<uint32_t, char>>& runs_;
    char* end_;
    char* at_;
    uint32_t count_ = 0;
    char op_ = 0;
};

// A traceback's place in a band stored by anti-diagonals; cells beside the
// band read as wallLetter.  A diagonal step stays on its diagonal, two
// anti-diagonals back.
class BandCursor {
public:
    BandCursor(const Band& band, const char* letters, char wallLetter, int64_t r, int64_t c)
        : band_(band), letters_(letters), wall_(wallLetter), r_(r), c_(c) {
        locate();
    }
    int64_t row() const { return r_; }
    int64_t column() const { return c_; }
    char letter() const { return inBand_ ? letters_[index_] : wall_; }
    void step(char letter) {
        if (letter == 'D') {
            --r_;
            --c_;
            index_ -= 2 * static_cast<size_t>(band_.stride);
            return;
        }
        if (letter == 'U')
            --r_;
        else
            --c_;
        locate();
    }

private:
    void locate() {
        inBand_ = band_.in_band(r_, c_);
        if (inBand_) index_ = band_.at(r_, c_);
    }

    const Band& band_;
    const char* letters_;
    char wall_;
    int64_t r_, c_;
    bool inBand_ = false;
    size_t index_ = 0;
};

template <typename T>
void grow(std::vector<T>& buffer, size_t cells, T fill) {
    if (buffer.size() < cells) buffer.assign(cells, fill);
}

// A global band computed row by row, its letters kept row after row over
// the band's columns only.  For a band much wider than the matrix is on some
// side (a long read against a short window) the anti-diagonal layout would
// keep lanes for cells that do not exist; this keeps rows x window at most.
// Each cell takes exactly the cell rule of the vector run.
class RowBand {
public:
    RowBand(const Band& band, const Edges& edges, const Lanes& lanes, std::vector<float>& scores,
            std::vector<char>& letters, std::vector<size_t>& rowStarts)
        : band_(band), edges_(edges), lanes_(lanes) {
        const int64_t width = band.columns + 1;
        grow(scores, clamp_length(2 * width), kMinusInfinity);
        rowStarts.resize(clamp_length(band.rows + 2));
        size_t cells = 0;
        for (int64_t r = 0; r <= band.rows; ++r) {
            rowStarts[static_cast<size_t>(r)] = cells;
            cells += clamp_length(hi(r) - lo(r) + 1);
        }
        rowStarts[static_cast<size_t>(band.rows + 1)] = cells;
        grow(letters, cells, '-');
        rows_[0] = scores.data();
        rows_[1] = scores.data() + width;
        letters_ = letters.data();
        rowStarts_ = rowStarts.data();
    }

    // Fills every row; returns cell (rows, columns).
    float run() {
        for (int64_t r = 1; r <= band_.rows; ++r) {
            for (int64_t c = lo(r); c <= hi(r); ++c) {
                char letter;
                const float cell = cell_rule<false>(value(r - 1, c - 1) + lanes_.score(r, c),
                                                    value(r - 1, c) + edges_.gap, value(r, c - 1) + edges_.gap, letter);
                rows_[r & 1][c] = cell;
                letters_[rowStarts_[r] + static_cast<size_t>(c - lo(r))] = letter;
            }
        }
        return value(band_.rows, band_.columns);
    }

    // The letter of cell (r, c), or wallLetter beside the band.
    char letter(int64_t r, int64_t c, char wallLetter) const {
        if (r < 1 || c < lo(r) || c > hi(r)) return wallLetter;
        return letters_[rowStarts_[r] + static_cast<size_t>(c - lo(r))];
    }

private:
    int64_t lo(int64_t r) const { return std::max<int64_t>(1, r - band_.below); }
    int64_t hi(int64_t r) const { return std::min(band_.columns, r + band_.above); }
    // Rows r - 1 and r are kept; nothing reads further back.
    float value(int64_t r, int64_t c) const {
        if (r == 0) return edges_.row0(c);
        if (c == 0) return edges_.column0(r);
        if (!band_.in_band(r, c)) return edges_.wall;
        return rows_[r & 1][c];
    }

    const Band& band_;
    const Edges& edges_;
    const Lanes& lanes_;
    float* rows_[2];
    char* letters_;
    const size_t* rowStarts_;
};

// A traceback's place in a RowBand.
class RowBandCursor {
public:
    RowBandCursor(const RowBand& band, char wallLetter, int64_t r, int64_t c)
        : band_(band), wall_(wallLetter), r_(r), c_(c) {}
    int64_t row() const { return r_; }
    int64_t column() const { return c_; }
    char letter() const { return band_.letter(r_, c_, wall_); }
    void step(char letter) {
        if (letter != 'L') --r_;
        if (letter != 'U') --c_;
    }

private:
    const RowBand& band_;
    char wall_;
    int64_t r_, c_;
};

// Whether the anti-diagonal layout of a global band would keep many more
// letters than the band has cells: then it is computed row by row.
bool wide_beside_matrix(const Band& band) {
    const size_t width = clamp_length(std::min(band.columns, band.below + band.above + 1));
    const size_t rowCells = checked_cells(clamp_length(band.rows + 1), width);
    return band.cells() / 4 > rowCells + 65536;
}

// Walks the letters back while row and column are above 0: D, U and L step,
// S stops; any other letter is reported and ends the walk as broken.  The
// visitor sees each step's letter and the row it leaves.
template <typename Cursor, typename Visit>
bool walk_back(Cursor& cursor, Visit visit) {
    while (cursor.row() > 0 && cursor.column() > 0) {
        const char letter = cursor.letter();
        if (letter == 'D' || letter == 'U' || letter == 'L') {
            visit(letter, cursor.row());
            cursor.step(letter);
            continue;
        }
        if (letter == 'S') return true;
        report_broken_traceback(cursor.row(), cursor.column(), letter);
        return false;
    }
    return true;
}

}  // namespace
