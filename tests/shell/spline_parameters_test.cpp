// The per-block transfer of the knot parameters into the engine's curve: slot order, lanes of
// linked and unlinked knots, and the jump of the current knots when the knot set changes.

#include "engine/KnotSearch.h"
#include "engine/Spline.h"
#include "shell/PluginProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class SplineParametersTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    DralvenorAudioProcessor processor;
    SplineParameters& splineParameters = *processor.parameterViews().spline;
    Spline spline{};
    KnotTargets targets{};

    // The block's update as the engine takes it: the targets read, then taken into the spline.
    int updateSpline()
    {
        const int count = splineParameters.updateSpline(targets);
        takeKnotTargets(spline, targets, count);
        return count;
    }

    void set(const std::string& identifier, float value)
    {
        auto* parameter = processor.parameterTree().getParameter(identifier);
        ASSERT_NE(parameter, nullptr) << identifier;
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // Every knot's remembered flags start false and one changed knot is learned per update, so a
    // fresh set of parameters needs one update per knot before only real changes make the knots jump.
    void learnKnotSet()
    {
        for (int k = 0; k < SplineParameters::knotCount; ++k)
            updateSpline();
    }

    // Marks every current slot so that a later jump to the targets is visible.
    void scribbleOverCurrentKnots()
    {
        for (SplineKnot& knot : spline.current)
            knot = makeSplineKnot(KnotPoint{1234.0, 5678.0, 9.0, 0.5});
    }

    bool currentEqualsTargets() const
    {
        return std::memcmp(spline.current, spline.targets, sizeof(spline.current)) == 0;
    }

    // The anchor's slot always holds the anchor; every user slot is left to glide.
    bool currentIsScribbled() const
    {
        for (int lane = 0; lane < 2; ++lane)
        {
            if (knotLane(spline.current[0], lane).x != -96.0)
                return false;
            for (int slot = 1; slot < kSplineSlots; ++slot)
                if (knotLane(spline.current[slot], lane).x != 1234.0)
                    return false;
        }
        return true;
    }
};

void expectKnot(const SplineKnot& knot, int lane, KnotPoint expected)
{
    const KnotPoint actual = knotLane(knot, lane);
    EXPECT_NEAR(actual.x, expected.x, 1.0e-4) << "lane " << lane;
    EXPECT_NEAR(actual.y, expected.y, 1.0e-4) << "lane " << lane;
    EXPECT_NEAR(actual.tangent, expected.tangent, 1.0e-4) << "lane " << lane;
    EXPECT_NEAR(actual.smoothness, expected.smoothness, 1.0e-4) << "lane " << lane;
}

TEST_F(SplineParametersTest, DefaultCurveIsTheIdentityThroughTheAnchorAndKnotsFourToSeven)
{
    ASSERT_EQ(updateSpline(), 5);

    for (int lane = 0; lane < 2; ++lane)
    {
        expectKnot(spline.current[0], lane, {-96.0, -96.0, 1.0, 1.0});
        expectKnot(spline.targets[0], lane, {-96.0, -96.0, 1.0, 1.0});
        // -96 + 102 * n / 9 for n = 4..7, on the identity line with slope 1 (the parameter tree
        // may have snapped a default to the 0.01 step).
        const std::array<double, 4> defaults{-50.666667, -39.333333, -28.0, -16.666667};
        for (size_t i = 0; i < defaults.size(); ++i)
        {
            const KnotPoint knot = knotLane(spline.targets[i + 1], lane);
            EXPECT_NEAR(knot.x, defaults[i], 0.0034);
            EXPECT_EQ(knot.y, knot.x);
            EXPECT_EQ(knot.tangent, 1.0);
            EXPECT_EQ(knot.smoothness, 1.0);
        }
    }

    // The first update sees every enabled knot as new, so nothing glides from the zeroed state.
    EXPECT_TRUE(currentEqualsTargets());

    for (double level : {-140.0, -96.0, -60.0, -33.3, -5.0, 0.0, 6.0, 20.0})
    {
        const lanes::Pair out = evaluateKnots(spline.current, 5, lanes::make(level, level - 1.0));
        EXPECT_NEAR(lanes::lane0(out), level, 1.0e-9);
        EXPECT_NEAR(lanes::lane1(out), level - 1.0, 1.0e-9);
    }
}

TEST_F(SplineParametersTest, EnabledKnotsFillTheSlotsInKnotOrder)
{
    // Every knot gets an X of its own, so a slot tells which knot it holds.
    const auto xOfKnot = [](int knot) { return -90.0f + 10.0f * static_cast<float>(knot); };
    for (int knot = 1; knot <= 8; ++knot)
        set("X_k" + std::to_string(knot) + "_ch0", xOfKnot(knot));

    const std::vector<std::vector<int>> enabledSets = {
        {}, {1}, {8}, {1, 8}, {2, 3, 5}, {1, 4, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6},
    };
    for (const auto& enabledKnots : enabledSets)
    {
        std::array<bool, 9> on{};
        for (int knot : enabledKnots)
            on[static_cast<size_t>(knot)] = true;
        std::string label;
        for (int knot = 1; knot <= 8; ++knot)
        {
            set("enabled_k" + std::to_string(knot), on[static_cast<size_t>(knot)] ? 1.0f : 0.0f);
            if (on[static_cast<size_t>(knot)])
                label += std::to_string(knot) + " ";
        }
        SCOPED_TRACE("enabled knots: " + label);

        const int n = updateSpline();
        ASSERT_EQ(n, 1 + static_cast<int>(enabledKnots.size()));
        EXPECT_EQ(knotLane(spline.targets[0], 0).x, -96.0);
        int slot = 1;
        for (int knot = 1; knot <= 8; ++knot)
        {
            if (!on[static_cast<size_t>(knot)])
                continue;
            for (int lane = 0; lane < 2; ++lane)
                EXPECT_NEAR(knotLane(spline.targets[slot], lane).x, xOfKnot(knot), 1.0e-5) << "slot " << slot;
            ++slot;
        }
    }
}

TEST_F(SplineParametersTest, UnlinkedKnotFeedsEachLaneFromItsOwnChannel)
{
    set("X_k5_ch0", -40.0f);
    set("Y_k5_ch0", -45.5f);
    set("Tangent_k5_ch0", 0.25f);
    set("Smoothness_k5_ch0", 0.3f);
    set("X_k5_ch1", -20.0f);
    set("Y_k5_ch1", -12.75f);
    set("Tangent_k5_ch1", -3.0f);
    set("Smoothness_k5_ch1", 0.8f);
    // Knot 5 is the second enabled user knot: slot 2.
    updateSpline();
    expectKnot(spline.targets[2], 0, {-40.0, -45.5, 0.25, 0.3});
    expectKnot(spline.targets[2], 1, {-40.0, -45.5, 0.25, 0.3});

    set("linked_k5", 0.0f);
    updateSpline();
    expectKnot(spline.targets[2], 0, {-40.0, -45.5, 0.25, 0.3});
    expectKnot(spline.targets[2], 1, {-20.0, -12.75, -3.0, 0.8});
    // The neighbouring knots stay linked.
    EXPECT_NEAR(knotLane(spline.targets[1], 1).x, -50.666667, 0.0034);

    // Each lane then evaluates its own curve: at -20 dB lane 1 sits exactly on its knot.
    const lanes::Pair out = evaluateKnots(spline.current, 5, lanes::make(-40.0, -20.0));
    EXPECT_NEAR(lanes::lane0(out), -45.5, 1.0e-9);
    EXPECT_NEAR(lanes::lane1(out), -12.75, 1.0e-9);
}

TEST_F(SplineParametersTest, ValueEditsGlideWhileKnotSetChangesJump)
{
    learnKnotSet();

    // Moving a knot leaves the current knots to glide.
    scribbleOverCurrentKnots();
    set("X_k4_ch0", -55.0f);
    set("Tangent_k6_ch1", 2.0f);
    EXPECT_EQ(updateSpline(), 5);
    EXPECT_TRUE(currentIsScribbled());
    EXPECT_NEAR(knotLane(spline.targets[1], 1).x, -55.0, 1.0e-5);

    struct Change
    {
        const char* identifier;
        float value;
        int activeKnots;
    };
    const std::vector<Change> changes = {
        {"enabled_k2", 1.0f, 6}, {"linked_k2", 0.0f, 6}, {"enabled_k6", 0.0f, 5},
        {"linked_k7", 0.0f, 5},  {"linked_k7", 1.0f, 5}, {"enabled_k2", 0.0f, 4},
    };
    for (const Change& change : changes)
    {
        SCOPED_TRACE(std::string(change.identifier) + " = " + std::to_string(change.value));
        scribbleOverCurrentKnots();
        set(change.identifier, change.value);
        EXPECT_EQ(updateSpline(), change.activeKnots);
        EXPECT_TRUE(currentEqualsTargets());

        // The change is remembered: the next update glides again.
        scribbleOverCurrentKnots();
        updateSpline();
        EXPECT_TRUE(currentIsScribbled());
    }
}

TEST_F(SplineParametersTest, SecondChangeInTheSameBlockJumpsAgainAtTheNextUpdate)
{
    learnKnotSet();

    set("enabled_k1", 1.0f);
    set("enabled_k8", 1.0f);
    scribbleOverCurrentKnots();
    EXPECT_EQ(updateSpline(), 7);
    EXPECT_TRUE(currentEqualsTargets());

    scribbleOverCurrentKnots();
    updateSpline();
    EXPECT_TRUE(currentEqualsTargets());

    scribbleOverCurrentKnots();
    updateSpline();
    EXPECT_TRUE(currentIsScribbled());
}
} // namespace

namespace
{
// The one reading of the curve that both the engine's update and the editor use: the switches it
// is handed decide, not the parameters' switches of the moment, and the engine's targets hold
// exactly what it read.
TEST_F(SplineParametersTest, TheCurveIsReadWithTheSwitchesGivenAndTheEngineGetsWhatWasRead)
{
    set("Y_k2_ch0", -70.0f);
    set("Y_k2_ch1", -75.0f);
    set("Tangent_k5_ch1", 2.5f);
    set("linked_k5", 0.0f);

    SplineParameters::Switches everyKnotUnlinked;
    everyKnotUnlinked.enabled.fill(true);
    SplineParameters::ChannelPoints channel0;
    SplineParameters::ChannelPoints channel1;
    ASSERT_EQ(splineParameters.readCurve(everyKnotUnlinked, channel0, channel1), 9);
    EXPECT_EQ(channel0[0].x, -96.0);
    EXPECT_EQ(channel1[0].y, -96.0);
    EXPECT_NEAR(channel0[2].y, -70.0, 1e-4); // knot 2 sits after the anchor and knot 1
    EXPECT_NEAR(channel1[2].y, -75.0, 1e-4);

    // With the parameters' own switches: knot 2 off, knot 5 unlinked, the others linked.
    const SplineParameters::Switches own = splineParameters.readSwitches();
    EXPECT_FALSE(own.enabled[1]);
    EXPECT_FALSE(own.linked[4]);
    const int count = splineParameters.readCurve(own, channel0, channel1);
    const int slots = updateSpline();
    ASSERT_EQ(count, slots);
    for (int slot = 0; slot < count; ++slot)
        for (int channel = 0; channel < 2; ++channel)
        {
            const KnotPoint target = knotLane(spline.targets[slot], channel);
            const KnotPoint read = (channel == 0 ? channel0 : channel1)[static_cast<size_t>(slot)];
            EXPECT_EQ(std::memcmp(&target, &read, sizeof(KnotPoint)), 0) << "slot " << slot << ", channel " << channel;
        }
    // Knot 5 is the third enabled user knot: slot 2 after the anchor and knot 4.
    EXPECT_NEAR(channel1[2].tangent, 2.5, 1e-4);
    EXPECT_NE(channel0[2].tangent, channel1[2].tangent);
}
} // namespace
