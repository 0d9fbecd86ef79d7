/*
 * Checks curve evaluation against figures worked out by hand, the two-lane result against
 * evaluateKnotsLane, the glide of current knots towards their targets, and the prepared curve
 * against the scan. Evaluation tests pass knot lists through evaluatePair, which loads them into a
 * spline's current knots and scans them without gliding; evaluateBoth adds the one-lane result and
 * demands equality. Glide tests set current, targets and glidePole themselves before taking a
 * step. Comparisons between two evaluations are exact, while comparisons with worked figures allow
 * a small rounding tolerance.
 */
#include "engine/Spline.h"
#include "tests/engine/knot_scan_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using Knots = std::vector<KnotPoint>;

// Fills the current knots of a spline with one list per lane (equal lengths) and returns n.
int loadCurrent(Spline& spline, const Knots& lane0, const Knots& lane1)
{
    for (std::size_t i = 0; i < lane0.size(); ++i)
        spline.current[i] = makeSplineKnot(lane0[i], lane1[i]);
    return static_cast<int>(lane0.size());
}

// Builds a zeroed spline for each call, so no knot from an earlier curve can influence the result.
// Both lists must have the same length, since the length of lane0 is the knot count for both
// lanes.
lanes::Pair evaluatePair(const Knots& lane0, const Knots& lane1, double level0, double level1)
{
    Spline spline{};
    const int n = loadCurrent(spline, lane0, lane1);
    return evaluateKnotsByScan(spline.current, n, lanes::make(level0, level1));
}

// Both evaluations on the same knots in both lanes; they must agree to the bit.
double evaluateBoth(const Knots& knots, double level)
{
    // The same list and level go into both lanes, so each lane must equal the scalar. Returning
    // the scalar lets a caller check one number and cover all three results.
    const lanes::Pair pair = evaluatePair(knots, knots, level, level);
    const double scalar = evaluateKnotsLane(knots, level);
    EXPECT_EQ(lanes::lane0(pair), scalar) << "at " << level;
    EXPECT_EQ(lanes::lane1(pair), scalar) << "at " << level;
    return scalar;
}

// Slopes are fixed at 1, 1 and 0.2, so only the two smoothness values change the shape between
// (-30, -30) and (0, -10).
Knots threeKnots(double smoothness2, double smoothness3)
{
    return {kAnchorKnot, {-30.0, -30.0, 1.0, smoothness2}, {0.0, -10.0, 0.2, smoothness3}};
}
} // namespace

// Level -15 is the middle of the 30 wide segment. The straight line gives -20 there, and the cubic
// adds 30 * (1 - 0.2) / 8 = 3, hence -17. With smoothness 1 on the left and 0 on the right, half
// of that 3 remains, hence -18.5. Above the top knot, -10 + 0.2 * 10 = -8.
TEST(SplineEvaluation, ReproducesTheThreeKnotFigures)
{
    struct Case
    {
        double smoothness2, smoothness3, input, output;
    };
    const Case cases[] = {
        {1.0, 1.0, -15.0, -17.0},   // the cubic segment
        {1.0, 0.0, -15.0, -18.5},   // half way between the cubic and the straight line
        {0.0, 0.0, -15.0, -20.0},   // the straight line through (-30, -30) and (0, -10)
        {1.0, 1.0, 10.0, -8.0},     // above the highest knot: its slope 0.2
        {1.0, 1.0, -120.0, -120.0}, // below the anchor: its slope 1
        {1.0, 1.0, -60.0, -60.0},   // between anchor and (-30, -30), both slope 1
    };
    for (const Case& c : cases)
        EXPECT_NEAR(evaluateBoth(threeKnots(c.smoothness2, c.smoothness3), c.input), c.output, 1e-12)
            << "smoothness " << c.smoothness2 << "/" << c.smoothness3 << " at " << c.input;
}

// The anchor lies at (-96, -96) with slope 1, so extending it to either side gives output equal to
// input. The tolerance scales with the level and is therefore zero at level 0, where the result
// must be exact.
TEST(SplineEvaluation, AnchorAloneIsTheIdentity)
{
    for (double level : {-758.5955890732325, -200.0, -96.0, -50.0, -0.5, 0.0, 24.0})
        EXPECT_NEAR(evaluateBoth({kAnchorKnot}, level), level, 1e-12 * std::fabs(level));
}

// A knot at the level counts as the right neighbour, so the segment is evaluated at its far end.
// The anchor has nothing to its left, so its own level takes the path for levels below all knots,
// at distance zero.
TEST(SplineEvaluation, AnInputExactlyAtAKnotGivesItsOutput)
{
    const Knots knots{kAnchorKnot, {-40.0, -35.0, 0.5, 0.7}, {-12.0, -18.0, 0.1, 0.3}, {-3.0, -9.0, 1.5, 0.0}};
    for (const KnotPoint& k : knots)
        EXPECT_NEAR(evaluateBoth(knots, k.x), k.y, 1e-12) << "knot at " << k.x;
}

// The anchor stays in slot 0 and the other three move. Neighbours are chosen by x, and slot order
// only settles ties, so distinct x's must give equal bits. The levels run past the knots on both
// sides.
TEST(SplineEvaluation, SlotOrderDoesNotMatterForDistinctKnots)
{
    const Knots sorted{kAnchorKnot, {-50.0, -45.0, 0.8, 0.4}, {-20.0, -25.0, 0.3, 1.0}, {-6.0, -14.0, 0.1, 0.6}};
    const Knots shuffled{sorted[0], sorted[3], sorted[1], sorted[2]};
    for (double level = -130.0; level <= 20.0; level += 0.37)
        EXPECT_EQ(evaluateBoth(shuffled, level), evaluateBoth(sorted, level)) << "at " << level;
}

// A tied curve must equal the curve with the losing knot removed. The levels reach the tied x from
// below (-45), exactly (-30) and from above (-29), so the earlier slot has to win both as right
// and as left neighbour.
TEST(SplineEvaluation, AmongKnotsWithEqualInputTheEarlierSlotWins)
{
    const KnotPoint low{-30.0, -30.0, 1.0, 1.0};
    const KnotPoint high{-30.0, -20.0, 0.5, 0.2};
    const KnotPoint top{0.0, -10.0, 0.2, 1.0};
    struct Case
    {
        Knots withTie, winnerOnly;
    };
    const Case cases[] = {
        {{kAnchorKnot, low, high, top}, {kAnchorKnot, low, top}},
        {{kAnchorKnot, high, low, top}, {kAnchorKnot, high, top}},
        // A user knot at the anchor's input loses to the anchor in slot 0.
        {{kAnchorKnot, {-96.0, -50.0, 0.0, 1.0}, top}, {kAnchorKnot, top}},
    };
    for (const Case& c : cases)
        for (double level : {-140.0, -96.0, -95.0, -45.0, -30.0, -29.0, -10.0, 5.0})
            EXPECT_EQ(evaluateBoth(c.withTie, level), evaluateBoth(c.winnerOnly, level)) << "at " << level;
    // Below the tie at -96 the anchor's slope 1 gives -120; the user knot, with slope 0 and output
    // -50, would give -50 instead.
    EXPECT_NEAR(evaluateBoth(cases[2].withTie, -120.0), -120.0, 1e-12);
}

// Lane 1 keeps its knots out of order and repeats the anchor in slot 2, so its highest knot is in
// slot 1. At level 10 it extends that knot by 70 with slope 0.5: -70 + 35 = -35, while lane 0
// interpolates to -17 in the same call.
TEST(SplineEvaluation, EachLanePicksItsOwnKnotsAndCase)
{
    const Knots lane0 = threeKnots(1.0, 1.0);
    const Knots lane1{kAnchorKnot, {-60.0, -70.0, 0.5, 0.5}, {-96.0, -96.0, 1.0, 1.0}};
    struct Case
    {
        double level0, level1;
    };
    // Lane 0 between knots while lane 1 extrapolates, and the other way round.
    for (const Case& c : {Case{-15.0, 10.0}, Case{10.0, -75.0}, Case{-120.0, -60.0}, Case{-30.0, -130.0}})
    {
        const lanes::Pair result = evaluatePair(lane0, lane1, c.level0, c.level1);
        EXPECT_EQ(lanes::lane0(result), evaluateKnotsLane(lane0, c.level0));
        EXPECT_EQ(lanes::lane1(result), evaluateKnotsLane(lane1, c.level1));
    }
    EXPECT_NEAR(lanes::lane0(evaluatePair(lane0, lane1, -15.0, 10.0)), -17.0, 1e-12);
    EXPECT_NEAR(lanes::lane1(evaluatePair(lane0, lane1, -15.0, 10.0)), -70.0 + 0.5 * 70.0, 1e-12);
}

// Both lanes get the same number of knots because evaluatePair takes one count for the two.
// Scaling the positions by 1.5 spreads the levels over -144 to 36, beyond any knot. ASSERT ends
// the test at the first mismatch.
TEST(SplineEvaluation, TwoLaneAndOneLaneAgreeOnRandomCurves)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> position(-96.0, 24.0), slope(0.0, 2.0), unit(0.0, 1.0);
    std::uniform_int_distribution<int> count(1, kSplineSlots);
    for (int curve = 0; curve < 200; ++curve)
    {
        Knots lane0{kAnchorKnot}, lane1{kAnchorKnot};
        const int n = count(random);
        for (int i = 1; i < n; ++i)
        {
            lane0.push_back({position(random), position(random), slope(random), unit(random)});
            lane1.push_back({position(random), position(random), slope(random), unit(random)});
        }
        for (int j = 0; j < 20; ++j)
        {
            const double level0 = position(random) * 1.5, level1 = position(random) * 1.5;
            const lanes::Pair result = evaluatePair(lane0, lane1, level0, level1);
            ASSERT_EQ(lanes::lane0(result), evaluateKnotsLane(lane0, level0));
            ASSERT_EQ(lanes::lane1(result), evaluateKnotsLane(lane1, level1));
        }
    }
}

// The current knots start at zero, so the expected -17 appears only if the glide comes before the
// evaluation. With pole 0 nothing of the old value remains, so the knots are compared exactly.
TEST(SplineGlide, PoleZeroTakesTheTargetsAtOnce)
{
    Spline spline{};
    const Knots targets = threeKnots(1.0, 1.0);
    for (std::size_t i = 0; i < targets.size(); ++i)
        spline.targets[i] = makeSplineKnot(targets[i]);
    spline.glidePole = lanes::splat(0.0);

    const lanes::Pair out = glideAndEvaluateByScan(spline, lanes::splat(-15.0), 3);
    EXPECT_NEAR(lanes::lane0(out), -17.0, 1e-12);
    for (int i = 0; i < 3; ++i)
    {
        const KnotPoint k = knotLane(spline.current[i], 1);
        EXPECT_EQ(k.x, targets[i].x);
        EXPECT_EQ(k.y, targets[i].y);
        EXPECT_EQ(k.tangent, targets[i].tangent);
        EXPECT_EQ(k.smoothness, targets[i].smoothness);
    }
}

// After 25 steps 0.9^25, about 0.0718, of the distance is left: lane 0's x started 10 below its
// target of -30 and stands near -30.718. Each lane has its own start and target, so mixing them up
// would show.
TEST(SplineGlide, PositivePoleApproachesTheTargetsGeometricallyAndOnlyInActiveSlots)
{
    Spline spline{};
    const double pole = 0.9;
    spline.glidePole = lanes::splat(pole);
    spline.current[0] = spline.targets[0] = makeSplineKnot(kAnchorKnot);
    spline.current[1] = makeSplineKnot({-40.0, -40.0, 1.0, 1.0}, {-20.0, -25.0, 0.5, 0.0});
    spline.targets[1] = makeSplineKnot({-30.0, -34.0, 0.6, 0.5}, {-10.0, -15.0, 0.1, 1.0});
    // Slot 2 differs from its target but lies beyond the count of 2 passed below, so any movement
    // in it means the glide went past the active knots.
    const SplineKnot idle = makeSplineKnot({1.0, 2.0, 3.0, 4.0});
    spline.current[2] = idle;
    spline.targets[2] = makeSplineKnot({-5.0, -6.0, 0.0, 0.0});

    const int steps = 25;
    for (int i = 0; i < steps; ++i)
        glideAndEvaluateByScan(spline, lanes::splat(-20.0), 2);

    // value = target + P^k (start - target) after k steps.
    const double remaining = std::pow(pole, steps);
    const KnotPoint k0 = knotLane(spline.current[1], 0), k1 = knotLane(spline.current[1], 1);
    EXPECT_NEAR(k0.x, -30.0 + remaining * -10.0, 1e-12);
    EXPECT_NEAR(k0.y, -34.0 + remaining * -6.0, 1e-12);
    EXPECT_NEAR(k0.tangent, 0.6 + remaining * 0.4, 1e-12);
    EXPECT_NEAR(k0.smoothness, 0.5 + remaining * 0.5, 1e-12);
    EXPECT_NEAR(k1.x, -10.0 + remaining * -10.0, 1e-12);
    EXPECT_NEAR(k1.smoothness, 1.0 + remaining * -1.0, 1e-12);
    EXPECT_EQ(knotLane(spline.current[2], 0).x, 1.0);
    EXPECT_EQ(knotLane(spline.current[2], 1).smoothness, 4.0);

    // The jump takes no knot count and covers all kSplineSlots, including slot 2, which the glide
    // left alone.
    jumpKnotsToTargets(spline);
    for (int i = 0; i < kSplineSlots; ++i)
        EXPECT_EQ(knotLane(spline.current[i], 1).x, knotLane(spline.targets[i], 1).x);
}

TEST(SplineEvaluation, EmptyListForDrawingIsTheIdentity) { EXPECT_EQ(evaluateKnotsLane({}, -12.5), -12.5); }

// The target's y is -20 and ulpAbove is the next double towards zero. With pole 0.99 a step leaves
// 0.99 ulp, which rounds back to the same double, so nothing changes; with 0.3 it rounds onto -20,
// so the step does move the knot. Idle therefore means no change in the stored bits, not merely
// being close.
TEST(SplineGlide, IsIdleExactlyWhenAStepWouldChangeNothing)
{
    const KnotPoint target{-30.0, -20.0, 0.5, 0.25};
    const double ulpAbove = std::nextafter(-20.0, 0.0);
    struct Case
    {
        const char* what;
        double pole, lane1Y;
        bool idle;
    };
    const Case cases[] = {
        {"at the target", 0.99, -20.0, true},
        {"off in one lane", 0.99, -19.5, false},
        {"an ulp off with a slow pole: the step rounds back", 0.99, ulpAbove, true},
        {"an ulp off with a fast pole: the step lands on the target", 0.3, ulpAbove, false},
        {"off with P = 0: the step jumps", 0.0, -19.5, false},
    };
    for (const Case& c : cases)
    {
        Spline spline{};
        spline.glidePole = lanes::splat(c.pole);
        spline.current[0] = spline.targets[0] = makeSplineKnot(kAnchorKnot);
        spline.targets[1] = makeSplineKnot(target);
        // Only lane 1's y is off target, so a check that looked at lane 0 alone would wrongly
        // report idle.
        spline.current[1] = makeSplineKnot(target, {target.x, c.lane1Y, target.tangent, target.smoothness});
        // Asked before the step, because glideKnots overwrites the current knots the answer
        // depends on.
        const bool idle = knotGlideIsIdle(spline, 2);
        EXPECT_EQ(idle, c.idle) << c.what;

        // Whatever it says, it must agree with what a glide step actually does.
        const SplineKnot before = spline.current[1];
        glideKnots(spline, 2);
        EXPECT_EQ(lanes::lane1(spline.current[1].y) == lanes::lane1(before.y), idle) << c.what;
    }
}

// The prepared curve against the scan it replaces, bit for bit: random curves in which knots share
// x's (with each other and with the anchor), levels drawn at random and exactly at every knot.
TEST(PreparedCurve, AgreesWithTheScanToTheBitOnRandomCurvesWithTiedKnots)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> position(-96.0, 6.0), slope(0.0, 3.0), unit(0.0, 1.0);
    std::uniform_int_distribution<int> count(1, kSplineSlots);
    for (int trial = 0; trial < 500; ++trial)
    {
        const int n = count(random);
        Knots lanesKnots[2] = {{kAnchorKnot}, {kAnchorKnot}};
        for (Knots& knots : lanesKnots)
            for (int i = 1; i < n; ++i)
            {
                KnotPoint k{position(random), position(random), slope(random), unit(random)};
                // Draws the x from knots already in the list, which starts with the anchor, so the
                // index range is never empty and ties can form with the anchor or chain over
                // several slots.
                if (unit(random) < 0.3)
                    k.x = knots[std::uniform_int_distribution<std::size_t>(0, knots.size() - 1)(random)].x;
                knots.push_back(k);
            }
        Spline spline{};
        loadCurrent(spline, lanesKnots[0], lanesKnots[1]);
        PreparedCurve curve;
        // The curve is prepared from the current knots as they stand, so loading has to come
        // first.
        prepareCurve(curve, spline.current, n);

        std::vector<double> levels[2];
        for (int lane = 0; lane < 2; ++lane)
        {
            for (const KnotPoint& k : lanesKnots[lane])
                levels[lane].push_back(k.x);
            // Covers -130 to 20, wider than the knots' range of -96 to 6, so both extrapolated
            // ends are reached.
            for (int j = 0; j < 40; ++j)
                levels[lane].push_back(-130.0 + 150.0 * unit(random));
        }
        // Each list holds n knot positions followed by 40 random levels, so both have the same
        // length and no level is dropped.
        for (std::size_t j = 0; j < levels[0].size() && j < levels[1].size(); ++j)
        {
            const lanes::Pair m = lanes::make(levels[0][j], levels[1][j]);
            const lanes::Pair expected = evaluateKnotsByScan(spline.current, n, m);
            const lanes::Pair prepared = PreparedCurveRun<PairCurveLanes>{curve}(m);
            ASSERT_EQ(lanes::lane0(prepared), lanes::lane0(expected)) << "trial " << trial << " level " << levels[0][j];
            ASSERT_EQ(lanes::lane1(prepared), lanes::lane1(expected)) << "trial " << trial << " level " << levels[1][j];
        }
    }
}
