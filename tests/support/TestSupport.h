// Helpers shared by the unit tests.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/Read.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"

namespace test_support {

// A command line with main's shape: program name first, a null entry last.
// The settings a parser sets point into it, so keep it while they are read.
class CommandLine {
public:
    CommandLine(const char* program, std::vector<std::string> words) : words_(std::move(words)) {
        words_.insert(words_.begin(), program);
        for (const std::string& w : words_) argv_.push_back(w.c_str());
        argv_.push_back(nullptr);
    }
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;
    int argc() const { return static_cast<int>(words_.size()); }
    const char** argv() { return argv_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<const char*> argv_;
};

// Defaults of talvor after start-up: code tables, scaled constants and tables.
inline void talvor_defaults() {
    reset_run_settings(kTalvorOutputDefault);
    gVERBOSE = 0;
    setup_matrices();
    setup_alignment_matrices();
}

// A read whose every position is certain of its base (an N is four quarters).
inline Read certain_read(const std::string& bases, const std::string& name = "r") {
    Read read;
    read.name = name;
    std::vector<BaseRow> rows;
    rows.reserve(bases.size());
    for (char b : bases) {
        BaseRow row{0, 0, 0, 0};
        switch (b) {
            case 'a': case 'A': row[0] = 1; break;
            case 'c': case 'C': row[1] = 1; break;
            case 'g': case 'G': row[2] = 1; break;
            case 't': case 'T': row[3] = 1; break;
            default: row = {0.25f, 0.25f, 0.25f, 0.25f};
        }
        rows.push_back(row);
    }
    read.set_rows(std::move(rows));
    read.seq = bases;
    return read;
}

// Writes text to a fresh file under the test's working directory.
inline std::string write_file(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary);
    out << text;
    return name;
}

inline std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace test_support
