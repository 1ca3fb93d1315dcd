// Quantiser of probability vectors over A, C, G, T and N: the nearest of a
// fixed set of centre vectors, found through a lookup table indexed by the
// vector's components at 32 levels each, so a lookup is five indexings.
// A library facility of the aligner; nothing in the programs calls it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class Vastrel;
struct HashLocation;

using CenterVector = std::array<float, 5>;   // A, C, G, T, N; sums to 1

// Process-wide state, in creation order.
extern std::vector<std::unique_ptr<CenterVector>> centers;
extern uint64_t ccount;        // number of centres
extern uint64_t max_centers;   // capacity of centers: 128 at first, doubled when full
// reduce_lut[a][c][g][t][n] by component levels; the arrays shrink with the
// level sum so far, and only cells whose level sum lies in 28..32 are computed.
extern std::vector<std::vector<std::vector<std::vector<std::vector<uint8_t>>>>> reduce_lut;
extern uint64_t reduce_size;   // bytes allocated for reduce_lut
extern uint64_t rcount;        // table cells computed
extern std::vector<std::vector<int32_t>> sum_mat;   // nearest centre of the mixture of two centres

// Appends an uninitialised centre and returns it.
float* new_center();
// Creates the standard 117 centres.
void init_centers();
// Builds reduce_lut from the current centres.
void init_lookup();
// Nearest centre by the table.
uint8_t find_center(const float* v);
// Nearest centre by search over all centres (0 when there is none).
uint64_t find_center_exhaustive(const float* v);
// Centre `index` scaled by weight / total, renormalised, looked up; 0 for a zero weight.
uint8_t adjust_center(float weight, float total, unsigned char index);
// Euclidean distance of two five-component vectors.
float distance(const float* x, const float* y);
// Builds sum_mat from the centres and the table.
void init_sums();
void print_centers(FILE* out);
void print_stats(FILE* out);
// Debugging aid: for each position p of location, in order, the reference
// text of `length` letters at p - offset and a tab; empty without positions.
std::string print(Vastrel& genome, const HashLocation* location, int64_t offset, int length);

// Drops every centre and table (tests build the module again).
void reset_quantiser();
