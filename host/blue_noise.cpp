// host/blue_noise.cpp - void-and-cluster generation of the blue-noise mask
#include "host/blue_noise.h"

#include <cstddef>

#include "base/om_assert.h"

namespace om::host {
namespace {

constexpr int kN = kBlueNoiseSize;

// exp(-d^2 / (2 * 2.2^2)) in units of 2^-16 for d = 0..8; beyond, left out
// (under 0.03 % of the centre). The filter is separable: the weight of an offset (dx, dy)
// is kGauss[|dx|] * kGauss[|dy|], distances taken around the torus.
constexpr std::int64_t kGauss[] = {65536, 59104, 43353, 25864, 12550, 4953, 1590, 415, 88};
constexpr int kReach = 8;

struct Field {
    std::vector<std::uint8_t> dot = std::vector<std::uint8_t>(kBlueNoiseCells, 0);
    std::vector<std::int64_t> energy = std::vector<std::int64_t>(kBlueNoiseCells, 0);   // dots' weight at a cell

    void Toggle(int cell) {
        const int cx = cell % kN, cy = cell / kN;
        const std::int64_t sign = dot[static_cast<std::size_t>(cell)] != 0 ? -1 : 1;
        dot[static_cast<std::size_t>(cell)] ^= 1;
        for (int dy = -kReach; dy <= kReach; ++dy) {
            const std::int64_t wy = kGauss[dy < 0 ? -dy : dy];
            const int y = (cy + dy + kN) % kN;
            for (int dx = -kReach; dx <= kReach; ++dx) {
                const int x = (cx + dx + kN) % kN;
                energy[static_cast<std::size_t>(y * kN + x)] += sign * wy * kGauss[dx < 0 ? -dx : dx];
            }
        }
    }
    // The dot where dots are densest (ties: the first cell).
    int TightestCluster() const {
        int best = -1;
        for (int i = 0; i < kBlueNoiseCells; ++i) {
            const auto at = static_cast<std::size_t>(i);
            if (dot[at] != 0 && (best < 0 || energy[at] > energy[static_cast<std::size_t>(best)])) best = i;
        }
        OM_ASSERT(best >= 0);
        return best;
    }
    // The empty cell where dots are thinnest (ties: the first cell).
    int LargestVoid() const {
        int best = -1;
        for (int i = 0; i < kBlueNoiseCells; ++i) {
            const auto at = static_cast<std::size_t>(i);
            if (dot[at] == 0 && (best < 0 || energy[at] < energy[static_cast<std::size_t>(best)])) best = i;
        }
        OM_ASSERT(best >= 0);
        return best;
    }
};

}  // namespace

std::vector<std::uint16_t> MakeBlueNoiseRanks() {
    // The first pattern: a tenth of the cells, drawn by a fixed 64-bit
    // linear congruential sequence, then evened out: the densest dot moves
    // to the largest void until it would come back to where it was.
    constexpr int kFirstDots = kBlueNoiseCells / 10;
    Field first;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int placed = 0; placed < kFirstDots;) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto cell = static_cast<int>((state >> 33) % kBlueNoiseCells);
        if (first.dot[static_cast<std::size_t>(cell)] != 0) continue;
        first.Toggle(cell);
        ++placed;
    }
    for (int round = 0; round < kBlueNoiseCells; ++round) {
        const int cluster = first.TightestCluster();
        first.Toggle(cluster);
        const int hole = first.LargestVoid();
        if (hole == cluster) {
            first.Toggle(cluster);
            break;
        }
        first.Toggle(hole);
    }

    std::vector<std::uint16_t> rank(kBlueNoiseCells, 0);
    // Down from the first pattern: its dots in the order they are taken
    // from the tightest clusters, the last taken rank 0.
    Field down = first;
    for (int r = kFirstDots - 1; r >= 0; --r) {
        const int cell = down.TightestCluster();
        down.Toggle(cell);
        rank[static_cast<std::size_t>(cell)] = static_cast<std::uint16_t>(r);
    }
    // Up from it: every other cell in the order it fills the largest void.
    // (Past half full this is the cell where the empty cells cluster most,
    // their density being the whole field's less the dots'.)
    Field up = first;
    for (int r = kFirstDots; r < kBlueNoiseCells; ++r) {
        const int cell = up.LargestVoid();
        up.Toggle(cell);
        rank[static_cast<std::size_t>(cell)] = static_cast<std::uint16_t>(r);
    }
    return rank;
}

}  // namespace om::host
