#pragma once

#include "engine/Spline.h"

#include <random>
#include <vector>

// A random curve of numKnots knots, the anchor in slot 0; some knots share an x with an earlier
// one (or with the anchor), so the earliest-slot rule for ties is exercised.
inline std::vector<KnotPoint> randomCurve(std::mt19937& random, int numKnots)
{
    std::uniform_real_distribution<double> level(-96.0, 6.0), slope(0.0, 2.5), unit(0.0, 1.0);
    std::vector<KnotPoint> knots{kAnchorKnot};
    for (int i = 1; i < numKnots; ++i)
    {
        KnotPoint k{level(random), level(random), slope(random), unit(random)};
        if (unit(random) < 0.2)
            k.x = knots[std::uniform_int_distribution<std::size_t>(0, knots.size() - 1)(random)].x;
        knots.push_back(k);
    }
    return knots;
}
