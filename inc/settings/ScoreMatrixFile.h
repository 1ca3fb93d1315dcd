// The user's score-matrix file (-S): five rows of four scores for the
// reference letters a, c, g, t, n, optionally labelled after a header line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/Read.h"

// Reads the file and replaces rows a, c, g, t, n of gALIGN_SCORES.  talvor's
// reader first sets gADJUST to 1 (setAdjust); brevane's leaves it.
// Throws Exception "Error in Score File:  Not enough lines", or the message
// text "Error in Score File: <line>" for a row without four numbers; the
// table is unchanged then.
void readPWM(const char* path, bool setAdjust = true);

// The five lower-case rows of gALIGN_SCORES as the parameter summary prints them.
std::string PWMtoString();
// brevane's name for the same text.
std::string getPWM();

// Copies of rows start .. start + count - 1.
std::vector<BaseRow> subvector(const std::vector<BaseRow>& rows, uint32_t start, uint32_t count);
// Name, length and one line of four probabilities per position, to standard output.
void printReadPWM(const Read& read);
