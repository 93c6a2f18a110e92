// host/blue_noise.h - the blue-noise threshold mask of ordered dither
//
// A 64 x 64 mask whose 4096 cells hold the ranks 0..4095, each once, made
// by void-and-cluster: starting from a few scattered dots, each rank is
// given to the cell where the dots already placed are thinnest (the
// largest void, for the upper ranks) or, going down from the first
// pattern, taken from where they are densest (the tightest cluster). The
// dots of any threshold then lie as evenly as the count allows, without
// the 8-pixel grid of a Bayer matrix: the texture is fine, high-frequency
// and without a period shorter than the mask. Density is measured by a
// Gaussian of sigma 2.2 pixels on the torus, in integer fixed point, so the
// mask is the same on every processor.
//
// kBlueNoiseRanks holds the generator's output, made once and kept in the
// source (tests/host checks that MakeBlueNoiseRanks gives it byte for
// byte): nothing to compute when a job starts, nothing to build at build
// time for a cross build.
#pragma once

#include <cstdint>
#include <vector>

namespace om::host {

inline constexpr int kBlueNoiseSize = 64;
inline constexpr int kBlueNoiseCells = kBlueNoiseSize * kBlueNoiseSize;

// Rank of cell (x, y) at [y * 64 + x].
extern const std::uint16_t kBlueNoiseRanks[kBlueNoiseCells];

// Void-and-cluster, as above: what kBlueNoiseRanks holds.
std::vector<std::uint16_t> MakeBlueNoiseRanks();

}  // namespace om::host
