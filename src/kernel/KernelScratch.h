// The work space of the alignment routines besides their matrices, kept
// from call to call: lanes, row scores, lane bests, traceback buffers, and
// what the last band run under row gains left in the lanes.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "kernel/kelmar.h"
#include "LocalMatrixRows.h"
#include "settings/ScoreTables.h"

// The kernel's private types live in an anonymous namespace so that they
// inline as they did in one file; only kelmar.cpp includes this header, so
// a field of such a type cannot differ between translation units.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
struct kelmar::Scratch {
    std::vector<float> lanes, rowScores, laneBest;
    std::vector<int32_t> laneBestDiagonal;
    std::vector<size_t> rowStarts;   // of a RowBand's letters
    std::vector<TraceOrigin> origins;   // end detection's last two rows
    std::vector<std::pair<uint32_t, char>> runs;
    std::vector<char> alignment;

    // The distinct window score rows of the table they were taken from.
    const std::vector<std::array<float, 4>>& window_rows() {
        if (!rowsKnown || std::memcmp(rowsOf, gALIGN_SCORES, sizeof rowsOf) != 0) {
            std::memcpy(rowsOf, gALIGN_SCORES, sizeof rowsOf);
            distinctRows.clear();
            for (const auto& row : rowsOf) {
                const std::array<float, 4> r{row[0], row[1], row[2], row[3]};
                const bool seen = std::any_of(distinctRows.begin(), distinctRows.end(), [&](const auto& d) {
                    return std::memcmp(d.data(), r.data(), sizeof r) == 0;
                });
                if (!seen) distinctRows.push_back(r);
            }
            rowsKnown = true;
        }
        return distinctRows;
    }
    float rowsOf[256][4] = {};
    bool rowsKnown = false;
    std::vector<std::array<float, 4>> distinctRows;

    // The read lanes in `lanes` as the last band run under row gains left
    // them: the read of the gains with stamp readStamp (0: nothing known),
    // rows 1 .. readRows of that layout filled.  The many windows of one
    // read strand share them.
    uint64_t readStamp = 0;
    size_t readRows = 0, readLength = 0, readPad = 0, readSpacing = 0;
    // The early rows' bounds last computed: for the gains with stamp
    // boundStamp, check row boundCheck and bound boundMin.
    uint64_t boundStamp = 0;
    int64_t boundCheck = -1;
    float boundMin = 0.0f;
    float bounds[std::size(RowGains{}.early)] = {};
};
#pragma GCC diagnostic pop
