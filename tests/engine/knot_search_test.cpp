/*
 * Runs the engine's findNeighbours and evaluateKnots next to the reference scan on the same slots
 * and level, and requires identical bits from both. Each test builds one knot list per lane, packs
 * the two with makeSlots and passes them to expectSearchMatchesScan, which compares the eight
 * neighbour fields and then the curve value. A table holds hand-picked ties, edges and a NaN
 * level, while a seeded random test covers the combinations between them. No expected numbers are
 * written down: the scan is the sole yardstick.
 */
#include "engine/KnotSearch.h"
#include "tests/engine/knot_scan_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

// The engine's search of the knots against the plain scan: the same bits, in every lane, for every
// knot count, with ties, levels on knots, empty sides and stale slots beyond the active knots.
namespace
{
using Knots = std::vector<KnotPoint>;

// Compares bytes because == would treat -0.0 and 0.0 as equal and a NaN as different from itself;
// the signed zero and NaN cases need the opposite.
bool sameBits(lanes::Pair a, lanes::Pair b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string show(lanes::Pair p) { return std::to_string(lanes::lane0(p)) + ", " + std::to_string(lanes::lane1(p)); }

// Slots from numKnots on keep whatever the knots of a larger curve left there.
struct Slots
{
    SplineKnot knots[kSplineSlots];
    int numKnots;
};

// The length of lane0 drives the loop, so lane1 must be at least as long and lane0 must fit in
// kSplineSlots. numKnots may be smaller than the lists, which is how stale slots are made; slots
// past the lists stay zero.
Slots makeSlots(const Knots& lane0, const Knots& lane1, int numKnots)
{
    Slots slots{};
    for (std::size_t i = 0; i < lane0.size(); ++i)
        slots.knots[i] = makeSplineKnot(lane0[i], lane1[i]);
    slots.numKnots = numKnots;
    return slots;
}

// Uses EXPECT throughout, so one wrong neighbour still lets the other fields and the curve value
// be reported for the same level.
void expectSearchMatchesScan(const Slots& slots, lanes::Pair level)
{
    const KnotNeighbours scanned = scanNeighbours(slots.knots, slots.numKnots, level);
    const KnotNeighbours found = findNeighbours(slots.knots, slots.numKnots, level);
    const lanes::Pair scannedFields[] = {scanned.xL, scanned.yL, scanned.tL, scanned.sL,
                                         scanned.xR, scanned.yR, scanned.tR, scanned.sR};
    const lanes::Pair foundFields[] = {found.xL, found.yL, found.tL, found.sL, found.xR, found.yR, found.tR, found.sR};
    const char* names[] = {"xL", "yL", "tL", "sL", "xR", "yR", "tR", "sR"};
    // f indexes three arrays in step, so names, found and scanned fields must keep the same order.
    for (int f = 0; f < 8; ++f)
        EXPECT_TRUE(sameBits(foundFields[f], scannedFields[f]))
            << names[f] << ": found " << show(foundFields[f]) << ", scanned " << show(scannedFields[f]) << " at level "
            << show(level) << ", " << slots.numKnots << " knots";
    EXPECT_TRUE(sameBits(evaluateKnots(slots.knots, slots.numKnots, level),
                         evaluateKnotsByScan(slots.knots, slots.numKnots, level)))
        << "curve at level " << show(level);
}

const KnotPoint kMid{-40.0, -45.0, 0.5, 0.3}, kHigh{-10.0, -20.0, 0.1, 1.0};

struct NeighbourCase
{
    const char* name;
    Knots lane0, lane1;
    int numKnots;
    double level0, level1;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// In the first tie case, level -20 has three knots at x = -40 below it; slot 1 must win, giving yL
// = -30 in lane 0 and -45 in lane 1. In the stale case the knot at -35 would be nearer to level
// -32 than the active one at -40, so reading past numKnots shows up at once. A NaN fails every
// comparison, so lane 0 keeps the scan's starting values while lane 1 still finds its neighbours
// at -20.
const NeighbourCase kNeighbourCases[] = {
    {"between two knots", {kAnchorKnot, kMid, kHigh}, {kAnchorKnot, kMid, kHigh}, 3, -30.0, -50.0},
    {"below every knot", {kAnchorKnot, kMid, kHigh}, {kAnchorKnot, kMid, kHigh}, 3, -120.0, -96.5},
    {"above every knot", {kAnchorKnot, kMid, kHigh}, {kAnchorKnot, kMid, kHigh}, 3, 3.0, -9.0},
    {"exactly at a knot: it is the right neighbour",
     {kAnchorKnot, kMid, kHigh},
     {kAnchorKnot, kMid, kHigh},
     3,
     -40.0,
     -10.0},
    {"the anchor alone", {kAnchorKnot}, {kAnchorKnot}, 1, -50.0, -96.0},
    {"equal x below the level: the earlier slot wins",
     {kAnchorKnot, {-40.0, -30.0, 0.9, 0.1}, kMid, {-40.0, -60.0, 1.5, 0.7}},
     {kAnchorKnot, kMid, {-40.0, -30.0, 0.9, 0.1}, {-40.0, -60.0, 1.5, 0.7}},
     4,
     -20.0,
     -20.0},
    {"equal x above the level: the earlier slot wins",
     {kAnchorKnot, {-40.0, -30.0, 0.9, 0.1}, kMid, {-40.0, -60.0, 1.5, 0.7}},
     {kAnchorKnot, kMid, {-40.0, -30.0, 0.9, 0.1}, {-40.0, -60.0, 1.5, 0.7}},
     4,
     -60.0,
     -40.0},
    {"a knot on the anchor's x",
     {kAnchorKnot, {-96.0, -80.0, 2.0, 0.5}, kHigh},
     {kAnchorKnot, kHigh, {-96.0, -80.0, 2.0, 0.5}},
     3,
     -50.0,
     -96.0},
    {"minus and plus zero: the earlier slot's sign",
     {kAnchorKnot, {-0.0, -5.0, 0.3, 0.4}, {0.0, -6.0, 0.6, 0.8}},
     {kAnchorKnot, {0.0, -6.0, 0.6, 0.8}, {-0.0, -5.0, 0.3, 0.4}},
     3,
     1.0,
     0.0},
    {"stale slots beyond the active knots are left out",
     {kAnchorKnot, kMid, {-30.0, -30.0, 1.0, 1.0}, {-35.0, 0.0, 2.0, 0.0}},
     {kAnchorKnot, kMid, {-45.0, -30.0, 1.0, 1.0}, {-41.0, 0.0, 2.0, 0.0}},
     2,
     -32.0,
     -42.0},
    {"each lane its own knots and side",
     {kAnchorKnot, kMid, kHigh},
     {kAnchorKnot, {-70.0, -60.0, 0.8, 0.2}, {-5.0, -5.0, 1.0, 1.0}},
     3,
     -20.0,
     -100.0},
    {"a NaN level finds no neighbour", {kAnchorKnot, kMid, kHigh}, {kAnchorKnot, kMid, kHigh}, 3, kNaN, -20.0},
};
} // namespace

TEST(KnotSearchTest, FoundNeighboursAreTheScannedOnesToTheBit)
{
    for (const NeighbourCase& c : kNeighbourCases)
    {
        SCOPED_TRACE(c.name);
        expectSearchMatchesScan(makeSlots(c.lane0, c.lane1, c.numKnots), lanes::make(c.level0, c.level1));
    }
}

// The fixed seed repeats the same curves on every run. All slots are filled but only count(random)
// of them are active, so most curves also carry stale knots, and a level may sit on the x of an
// inactive one.
TEST(KnotSearchTest, FoundNeighboursAreTheScannedOnesOnRandomCurves)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> position(-96.0, 24.0), slope(0.0, 2.5), unit(0.0, 1.0);
    std::uniform_int_distribution<int> count(1, kSplineSlots), slot(0, kSplineSlots - 1);
    const auto randomKnots = [&] {
        Knots knots{kAnchorKnot};
        for (int i = 1; i < kSplineSlots; ++i)
            knots.push_back({position(random), position(random), slope(random), unit(random)});
        // Some x's repeat another slot's, so ties occur on both sides.
        for (int i = 1; i < kSplineSlots; ++i)
            if (unit(random) < 0.25)
                knots[i].x = knots[slot(random)].x;
        return knots;
    };
    for (int curve = 0; curve < 2000; ++curve)
    {
        const Knots lane0 = randomKnots(), lane1 = randomKnots();
        const Slots slots = makeSlots(lane0, lane1, count(random));
        for (int j = 0; j < 20; ++j)
        {
            // Half the levels sit exactly on a knot's x, the rest anywhere (beyond the knots too).
            const double level0 = unit(random) < 0.5 ? lane0[slot(random)].x : 1.5 * position(random);
            const double level1 = unit(random) < 0.5 ? lane1[slot(random)].x : 1.5 * position(random);
            expectSearchMatchesScan(slots, lanes::make(level0, level1));
            // Stops at the first mismatching level, as up to 40000 checks could otherwise flood
            // the log.
            if (testing::Test::HasFailure())
                return;
        }
    }
}
