#pragma once

// The spots that a candidate of the pair search can explain at all. A candidate turns table
// direction m0 onto spot i and m1 to within tol of spot j (their pair angles agree within tol);
// a turn keeps angles, so spot q can only come within tol of table direction m when the angle
// between spots i and q is within tol of the angle between m0 and m, and within 2 tol for spot j
// and m1. The spots that pass, one bit each, are worked out for a (spot, table direction) anchor
// when it is first asked for; most candidates then need only a few spots looked up.

#include "crystal/mathUtil.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class anchoredSpots {
public:
    // Which of the two anchors of a candidate: the spot it turns a table direction onto exactly,
    // or the one it turns a table direction to within tol of.
    enum anchor { exact = 0, within = 1 };

    // turnQ and turnG: the turns onto +z of the spots and table directions that the candidates
    // are built from. Without a usable filter (a wide tol, vectors that are not unit ones) every
    // set holds every spot. The arrays may throw std::bad_alloc.
    anchoredSpots(double tol, std::span<const Vec3> Qhat, std::span<const Vec3> Gmhat, std::span<const Mat33> turnQ, std::span<const Mat33> turnG);

    // The spots, bit q of word q / 64, that a candidate anchored at spot and table direction
    // entry can explain.
    std::span<const std::uint64_t> spotsOf(anchor which, std::size_t spot, std::size_t entry);

private:
    void makeSet(anchor which, std::size_t spot, std::size_t entry, std::uint64_t* set);
    const std::vector<double>& tableAnglesFrom(std::size_t entry);

    std::span<const Vec3> Gmhat_;
    std::size_t spots_;
    std::size_t words_;
    double widest_;                                   // the widest table angle that can matter
    double slack_[2];                                 // the angle difference a spot may show per anchor
    std::vector<char> usableSpot_, usableEntry_;      // their turns are rotations onto +z
    std::vector<std::vector<double>> spotAngles_;     // from each spot, ascending, with ...
    std::vector<std::vector<std::uint32_t>> spotOrder_; // ... the spot at each
    std::vector<std::vector<double>> tableAngles_;    // from each table direction, ascending, when made
    std::vector<char> tableMade_;
    std::vector<std::uint64_t> sets_[2];
    std::vector<char> made_[2];
};
