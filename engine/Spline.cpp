#include "engine/Spline.h"

#include <algorithm>

double evaluateKnotsLane(std::span<const KnotPoint> knots, double m) noexcept
{
    if (knots.empty())
        return m;

    KnotPoint left{-decibels::kBig, 0.0, 0.0, 0.0};
    KnotPoint right{decibels::kBig, 0.0, 0.0, 0.0};
    KnotPoint lowest = knots.front();
    KnotPoint highest = knots.front();
    for (const KnotPoint& k : knots)
    {
        if (k.x < m && left.x < k.x)
            left = k;
        if (m <= k.x && k.x < right.x)
            right = k;
        if (k.x < lowest.x)
            lowest = k;
        if (highest.x < k.x)
            highest = k;
    }

    if (right.x == decibels::kBig)
        return highest.y + highest.tangent * (m - highest.x);
    if (left.x == -decibels::kBig)
        return lowest.y + lowest.tangent * (m - lowest.x);

    const double w = std::max(right.x - left.x, decibels::kTiny);
    const double q = 1.0 / w;
    const double v = right.y - left.y;
    const double b = (m - left.x) * q;
    const double a = 1.0 - b;
    const double line = left.y - q * v * left.x + q * v * m;
    const double cubic =
        ((v - right.tangent * w) * b + (left.tangent * w - v) * a) * (a * b) + (a * left.y + b * right.y);
    const double smoothness = (left.smoothness - right.smoothness) * a + right.smoothness;
    return (cubic - line) * smoothness + line;
}
