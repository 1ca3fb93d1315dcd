// Helpers of the SAM programs' tests: a genome from a test FASTA file, its
// reference text, SAM lines and their CIGARs, and an oracle of the coverage
// a SAM file gives.
#pragma once

#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "reference/Vastrel.h"
#include "settings/RunSettings.h"
#include "settings/ScoreTables.h"
#include "TestSupport.h"

namespace samprogs_test {

inline std::string data_path(const std::string& name) {
    return std::string(TALVOR_TEST_DATA) + "/samprogs/" + name;
}

// brevane's settings after its start-up, before the genome is made.
inline void brevane_defaults() {
    reset_run_settings(kBrevaneOutputDefault);
    InitProg();
    setup_alignment_matrices();
    gVERBOSE = 0;
    gSAM2ZRP = true;
}

// Genome of brevane (with per-base arrays when the mode asks) or colquist.
inline std::unique_ptr<Vastrel> load_genome(const std::string& fasta, bool extra = true) {
    auto genome = std::make_unique<Vastrel>();
    genome->use(fasta.c_str());
    genome->StoreGenome(extra);
    return genome;
}

// The records of a FASTA file, upper case as written.
inline std::map<std::string, std::string> read_fasta(const std::string& path) {
    std::map<std::string, std::string> records;
    std::ifstream in(path);
    std::string line, name;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '>')
            name = line.substr(1);
        else
            records[name] += line;
    }
    return records;
}

inline std::string sam_line(const std::string& name, const std::string& chrom, unsigned pos, int mapq,
                            const std::string& cigar, const std::string& seq, const std::string& qual = "",
                            int flag = 0) {
    std::string q = qual.empty() ? std::string(seq.size(), 'I') : qual;
    return name + "\t" + std::to_string(flag) + "\t" + chrom + "\t" + std::to_string(pos) + "\t" +
           std::to_string(mapq) + "\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + q + "\tPG:Z:tvr\n";
}

// A CIGAR with its "=" and X operations written as M and merged with the M
// runs beside them: what a mapper writes that does not tell matches from
// mismatches.
inline std::string m_cigar(const std::string& cigar) {
    std::string out;
    unsigned long long matches = 0;
    size_t length = 0;   // where the current operation's length begins
    for (size_t i = 0; i < cigar.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(cigar[i]))) continue;
        const char op = cigar[i];
        if (op == 'M' || op == '=' || op == 'X') {
            matches += std::stoull(cigar.substr(length, i - length));
        } else {
            if (matches) out += std::to_string(matches) + 'M';
            matches = 0;
            out += cigar.substr(length, i + 1 - length);
        }
        length = i + 1;
    }
    if (matches) out += std::to_string(matches) + 'M';
    return out;
}

// A SAM text whose CIGARs (the sixth field of every line) are written as
// m_cigar writes them.
inline std::string with_m_cigars(const std::string& sam) {
    std::istringstream in(sam);
    std::string line, out;
    while (std::getline(in, line)) {
        size_t at = 0;
        for (int field = 1; field < 6; ++field) at = line.find('\t', at) + 1;
        const size_t end = line.find('\t', at);
        out += line.substr(0, at) + m_cigar(line.substr(at, end - at)) + line.substr(end) + '\n';
    }
    return out;
}

// Weight of a record, computed here on its own: 1 - 10^(-(MAPQ + 2) / 10).
inline double oracle_weight(int mapq) { return 1.0 - std::pow(10.0, -(mapq + 2) / 10.0); }

}  // namespace samprogs_test
