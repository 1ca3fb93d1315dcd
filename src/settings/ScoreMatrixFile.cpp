#include "settings/ScoreMatrixFile.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace {

constexpr size_t kLineCapacity = 99;   // characters a score-file line may hold
constexpr int kRows = 5;
constexpr char kRowLetters[kRows] = {'a', 'c', 'g', 't', 'n'};

// Line reader with the file's bounded lines: a line longer than the capacity
// is handed out cut and ends the reading, as does the end of the file.
class BoundedLineReader {
public:
    explicit BoundedLineReader(const char* path) : file_(path ? std::fopen(path, "r") : nullptr) {}
    ~BoundedLineReader() {
        if (file_) std::fclose(file_);
    }
    BoundedLineReader(const BoundedLineReader&) = delete;
    BoundedLineReader& operator=(const BoundedLineReader&) = delete;

    // Reads the next line into line (empty when nothing could be read);
    // false when the read failed.
    bool next(std::string& line) {
        line.clear();
        if (!file_ || failed_) return false;
        int ch;
        bool sawAny = false;
        while ((ch = std::fgetc(file_)) != EOF) {
            sawAny = true;
            if (ch == '\n') return true;
            if (line.size() == kLineCapacity) {
                failed_ = true;   // too long: what fits is kept, the reading stops
                return false;
            }
            line += static_cast<char>(ch);
        }
        failed_ = true;
        return sawAny;  // a last line without line feed still counts
    }

private:
    std::FILE* file_;
    bool failed_ = false;
};

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        size_t j = i;
        while (j < line.size() && !is_blank(line[j])) ++j;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

bool is_header(const std::string& line) {
    const std::vector<std::string> words = split_words(line);
    return words.size() >= 4 && std::tolower(static_cast<unsigned char>(words[0][0])) == 'a' &&
           std::tolower(static_cast<unsigned char>(words[1][0])) == 'c';
}

// Parses four floats, after one label word when labelled, the way scanf's
// "%f" reads them; false when fewer than four parse or one is not finite
// (nan, inf, beyond the float range), which would break every score.
bool parse_row(const std::string& line, bool labelled, std::array<float, 4>& row) {
    const char* p = line.c_str();
    if (labelled) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (!*p) return false;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    }
    for (float& value : row) {
        char* end = nullptr;
        value = std::strtof(p, &end);
        if (end == p || !std::isfinite(value)) return false;
        p = end;
    }
    return true;
}

}  // namespace

void readPWM(const char* path, bool setAdjust) {
    if (setAdjust) gADJUST = 1.0f;

    BoundedLineReader reader(path);
    std::array<std::array<float, 4>, kRows> rows{};
    int count = 0;
    bool labelled = false;
    std::string line;
    while (count < kRows && reader.next(line)) {
        if (is_header(line)) {
            if (gVERBOSE >= 2) std::printf("Matched here: %s\n", line.c_str());
            reader.next(line);
            labelled = true;
        }
        if (gVERBOSE >= 2) std::printf("Line: %s\n", line.c_str());
        if (!parse_row(line, labelled, rows[count])) throw std::string("Error in Score File: ") + line;
        ++count;
    }
    if (count < kRows) throw Exception("Error in Score File:  Not enough lines");

    std::printf("Count: %d\tNum lines: %d\n", count, kRows);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < 4; ++c) gALIGN_SCORES[static_cast<unsigned char>(kRowLetters[r])][c] = rows[r][c];
}

std::string PWMtoString() {
    std::ostringstream text;
    text << "\t\tA\tC\tG\tT\n";
    for (int r = 0; r < kRows; ++r) {
        if (r > 0) text << '\n';
        text << '\t' << static_cast<char>(std::toupper(kRowLetters[r]));
        for (float value : gALIGN_SCORES[static_cast<unsigned char>(kRowLetters[r])])
            text << '\t' << static_cast<double>(value);
    }
    text << '\n';
    return text.str();
}

std::string getPWM() { return PWMtoString(); }

std::vector<BaseRow> subvector(const std::vector<BaseRow>& rows, uint32_t start, uint32_t count) {
    std::vector<BaseRow> copy;
    for (uint32_t i = start; i < start + count && i < rows.size(); ++i) copy.push_back(rows[i]);
    return copy;
}

void printReadPWM(const Read& read) {
    std::printf("Name: %s\n", read.name.c_str());
    std::printf("Length: %d\n", static_cast<int>(read.length));
    for (uint32_t i = 0; i < read.length && i < read.pwm.size(); ++i) {
        const BaseRow& r = read.pwm[i];
        std::printf("%f %f %f %f\n", r[0], r[1], r[2], r[3]);
    }
}
