// The complete parameter set as the host and the saved state see it, checked against a table
// written out independently of the code that creates the parameters.

#include "shell/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The test's own classification of a parameter, kept apart from the framework classes so that the
// table can state what is expected without naming them. On/off settings do not all use Bool:
// Mid-Side and SideChain do, while the link and enable switches are Float rows with the range 0 to
// 1 and step 1.
enum class Kind
{
    Bool,
    Float,
    Choice
};

// One row of the table below. Rows are filled by position, so the order of these fields is part of
// every row, and a new field belongs at the end with a default, as choices and automatable have.
struct ExpectedParameter
{
    const char* identifier;
    Kind kind;
    float start;
    float end;
    float step;
    // Exponent of the range's curve, with 1 meaning linear. At 0.25 a normalised position p lies
    // at p to the power 4 of the span: the middle of Attack's 0.05 to 2000 is 0.05 + 1999.95 *
    // 0.0625, about 125.
    float skew;
    // Applies the skew outwards from the middle of the range instead of from its start. On the -48
    // to 48 dB gains, position 0.75 is half way from the centre to the end, so it gives 48 * 0.5^4
    // = 3 dB.
    bool symmetricSkew;
    float defaultValue; // own units: dB, percent, 0/1, choice index
    // Filled for Choice rows and left empty for the others; the layout test checks both cases.
    std::vector<std::string> choices = {};
    bool automatable = true;
};

// The original parameters come first; the extensions follow them.
constexpr std::size_t designParameterCount = 117;

// clang-format off
const std::vector<ExpectedParameter> expectedParameters = {
    {"Mid-Side", Kind::Bool, 0, 1, 1, 1, false, 0},
    {"Smoothing-Time", Kind::Float, 0, 500, 1, 1, false, 50},
    {"SideChain", Kind::Bool, 0, 1, 1, 1, false, 0},
    {"Oversampling", Kind::Choice, 0, 5, 1, 1, false, 0, {"1x", "2x", "4x", "8x", "16x", "32x"}},
    {"Linear-Phase-Oversampling", Kind::Float, 0, 1, 1, 1, false, 0},
    {"Input-Gain_is_linked", Kind::Float, 0, 1, 1, 1, false, 1},
    {"Input-Gain_ch0", Kind::Float, -48, 48, 0.01f, 0.25f, true, 0},
    {"Input-Gain_ch1", Kind::Float, -48, 48, 0.01f, 0.25f, true, 0},
    {"Output-Gain_is_linked", Kind::Float, 0, 1, 1, 1, false, 1},
    {"Output-Gain_ch0", Kind::Float, -48, 48, 0.01f, 0.25f, true, 0},
    {"Output-Gain_ch1", Kind::Float, -48, 48, 0.01f, 0.25f, true, 0},
    {"Wet_is_linked", Kind::Float, 0, 1, 1, 1, false, 1},
    {"Wet_ch0", Kind::Float, 0, 100, 1, 1, false, 100},
    {"Wet_ch1", Kind::Float, 0, 100, 1, 1, false, 100},
    {"Feedback-Amount_is_linked", Kind::Float, 0, 1, 1, 1, false, 1},
    {"Feedback-Amount_ch0", Kind::Float, 0, 100, 1, 1, false, 0},
    {"Feedback-Amount_ch1", Kind::Float, 0, 100, 1, 1, false, 0},
    {"Attack_is_linked", Kind::Float, 0, 1, 1, 1, false, 1},
    {"Attack_ch0", Kind::Float, 0.05f, 2000, 0.01f, 0.25f, false, 20},
    {"Attack_ch1", Kind::Float, 0.05f, 2000, 0.01f, 0.25f, false, 20},
    {"Release_is_linked", Kind::Float, 0, 1, 1, 1, false, 1},
    {"Release_ch0", Kind::Float, 1, 2000, 0.01f, 0.25f, false, 200},
    {"Release_ch1", Kind::Float, 1, 2000, 0.01f, 0.25f, false, 200},
    {"Attack-Delay_is_linked", Kind::Float, 0, 1, 1, 1, false, 1},
    {"Attack-Delay_ch0", Kind::Float, 0, 25, 0.01f, 1, false, 0},
    {"Attack-Delay_ch1", Kind::Float, 0, 25, 0.01f, 1, false, 0},
    {"Release-Delay_is_linked", Kind::Float, 0, 1, 1, 1, false, 1},
    {"Release-Delay_ch0", Kind::Float, 0, 25, 0.01f, 1, false, 0},
    {"Release-Delay_ch1", Kind::Float, 0, 25, 0.01f, 1, false, 0},
    {"RMS-Time_is_linked", Kind::Float, 0, 1, 1, 1, false, 1},
    {"RMS-Time_ch0", Kind::Float, 0, 1000, 0.01f, 0.25f, false, 0},
    {"RMS-Time_ch1", Kind::Float, 0, 1000, 0.01f, 0.25f, false, 0},
    {"Stereo-Link", Kind::Float, 0, 100, 1, 1, false, 50},
    {"High-Pass-Cutoff_is_linked", Kind::Float, 0, 1, 1, 1, false, 1},
    {"High-Pass-Cutoff_ch0", Kind::Float, 10, 250, 0.01f, 1, false, 100},
    {"High-Pass-Cutoff_ch1", Kind::Float, 10, 250, 0.01f, 1, false, 100},
    {"High-Pass-Order", Kind::Choice, 0, 3, 1, 1, false, 0, {"Disabled", "6dB/Oct", "12db/Oct", "18dB/Oct"}},
    {"enabled_k1", Kind::Float, 0, 1, 1, 1, false, 0},
    {"linked_k1", Kind::Float, 0, 1, 1, 1, false, 1},
    {"X_k1_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -84.6667f},
    {"Y_k1_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -84.6667f},
    {"Tangent_k1_ch0", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k1_ch0", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"X_k1_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -84.6667f},
    {"Y_k1_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -84.6667f},
    {"Tangent_k1_ch1", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k1_ch1", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"enabled_k2", Kind::Float, 0, 1, 1, 1, false, 0},
    {"linked_k2", Kind::Float, 0, 1, 1, 1, false, 1},
    {"X_k2_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -73.3333f},
    {"Y_k2_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -73.3333f},
    {"Tangent_k2_ch0", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k2_ch0", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"X_k2_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -73.3333f},
    {"Y_k2_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -73.3333f},
    {"Tangent_k2_ch1", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k2_ch1", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"enabled_k3", Kind::Float, 0, 1, 1, 1, false, 0},
    {"linked_k3", Kind::Float, 0, 1, 1, 1, false, 1},
    {"X_k3_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -62.0000f},
    {"Y_k3_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -62.0000f},
    {"Tangent_k3_ch0", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k3_ch0", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"X_k3_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -62.0000f},
    {"Y_k3_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -62.0000f},
    {"Tangent_k3_ch1", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k3_ch1", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"enabled_k4", Kind::Float, 0, 1, 1, 1, false, 1},
    {"linked_k4", Kind::Float, 0, 1, 1, 1, false, 1},
    {"X_k4_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -50.6667f},
    {"Y_k4_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -50.6667f},
    {"Tangent_k4_ch0", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k4_ch0", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"X_k4_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -50.6667f},
    {"Y_k4_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -50.6667f},
    {"Tangent_k4_ch1", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k4_ch1", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"enabled_k5", Kind::Float, 0, 1, 1, 1, false, 1},
    {"linked_k5", Kind::Float, 0, 1, 1, 1, false, 1},
    {"X_k5_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -39.3333f},
    {"Y_k5_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -39.3333f},
    {"Tangent_k5_ch0", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k5_ch0", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"X_k5_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -39.3333f},
    {"Y_k5_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -39.3333f},
    {"Tangent_k5_ch1", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k5_ch1", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"enabled_k6", Kind::Float, 0, 1, 1, 1, false, 1},
    {"linked_k6", Kind::Float, 0, 1, 1, 1, false, 1},
    {"X_k6_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -28.0000f},
    {"Y_k6_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -28.0000f},
    {"Tangent_k6_ch0", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k6_ch0", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"X_k6_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -28.0000f},
    {"Y_k6_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -28.0000f},
    {"Tangent_k6_ch1", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k6_ch1", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"enabled_k7", Kind::Float, 0, 1, 1, 1, false, 1},
    {"linked_k7", Kind::Float, 0, 1, 1, 1, false, 1},
    {"X_k7_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -16.6667f},
    {"Y_k7_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -16.6667f},
    {"Tangent_k7_ch0", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k7_ch0", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"X_k7_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -16.6667f},
    {"Y_k7_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -16.6667f},
    {"Tangent_k7_ch1", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k7_ch1", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"enabled_k8", Kind::Float, 0, 1, 1, 1, false, 0},
    {"linked_k8", Kind::Float, 0, 1, 1, 1, false, 1},
    {"X_k8_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -5.3333f},
    {"Y_k8_ch0", Kind::Float, -96, 6, 0.01f, 1, false, -5.3333f},
    {"Tangent_k8_ch0", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k8_ch0", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    {"X_k8_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -5.3333f},
    {"Y_k8_ch1", Kind::Float, -96, 6, 0.01f, 1, false, -5.3333f},
    {"Tangent_k8_ch1", Kind::Float, -20, 20, 0.01f, 1, false, 1},
    {"Smoothness_k8_ch1", Kind::Float, 0, 1, 0.01f, 1, false, 1},
    // Not for automation: it sets the latency.
    {"Look-Ahead", Kind::Float, 0, 20, 0.01f, 1, false, 0, {}, false},
};
// clang-format on

const char* kindName(Kind kind)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when Kind grows. The return after the switch serves values outside the enumeration.
    switch (kind)
    {
    case Kind::Bool: return "bool";
    case Kind::Float: return "float";
    case Kind::Choice: return "choice";
    }
    return "?";
}

// The value in the parameter's own units, unsnapped.
float currentValue(juce::RangedAudioParameter* parameter)
{
    // The typed getters give own units, whereas getValue would give the normalised 0 to 1
    // position. The last cast is dereferenced directly, so the parameter has to be a float, a
    // choice or a bool parameter.
    if (auto* number = dynamic_cast<juce::AudioParameterFloat*>(parameter))
        return number->get();
    // The index is compared with the table's default, so "4x" in the oversampling list counts as
    // 2.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
        return static_cast<float>(choice->getIndex());
    return dynamic_cast<juce::AudioParameterBool*>(parameter)->get() ? 1.0f : 0.0f;
}

// Decides by class and not by range, because a float switch with range 0 to 1 and step 1 has the
// same numbers as a real bool parameter.
Kind kindOf(juce::AudioProcessorParameter* parameter)
{
    if (dynamic_cast<juce::AudioParameterBool*>(parameter) != nullptr)
        return Kind::Bool;
    if (dynamic_cast<juce::AudioParameterChoice*>(parameter) != nullptr)
        return Kind::Choice;
    // A parameter of some other class is recorded as a failure here and then reported as Float. It
    // has to be EXPECT: the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(parameter), nullptr);
    return Kind::Float;
}

// GoogleTest builds a new fixture for each test, so every test starts from a fresh processor with
// default values and may change parameters without restoring them.
class ParameterLayoutTest : public ::testing::Test
{
protected:
    // Declared first so that the framework's message handling exists before the processor is built
    // and is shut down after it is destroyed. The member shares its name with the namespace, yet
    // juce:: still works below because lookup before :: ignores variables.
    juce::ScopedJuceInitialiser_GUI juce;
    DralvenorAudioProcessor processor;
    // Bound to the processor's own object, so it must stay declared after the processor.
    DralvenorAudioProcessor::Parameters& parameters = processor.parameterViews();

    // An identifier the tree does not know gives a null pointer, and the tests use the result
    // directly, so pass identifiers from the table.
    juce::RangedAudioParameter* byId(const char* identifier) { return parameters.apvts->getParameter(identifier); }

    // Takes the value in own units and goes the way a host change goes, through the normalised
    // value. For example 12 dB on the -48 to 48 dB gain is a quarter of the way from the centre to
    // the end; 0.25^0.25 is 0.707, so the position sent is (1 + 0.707) / 2 = 0.854.
    static void set(juce::RangedAudioParameter* parameter, float value)
    {
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }
};

// Walks the processor's list and the table in step, so a row is matched by position and not looked
// up by name. A parameter inserted in the middle therefore fails for itself and for those after
// it, which shows that the host's indices have moved.
TEST_F(ParameterLayoutTest, EveryParameterHasItsIdentifierOrderKindRangeAndDefault)
{
    // The one extension is Look-Ahead, which makes 118 rows. The next assertion ties the
    // processor's list to the same number, so the loop can index the table with the processor's
    // index.
    ASSERT_EQ(expectedParameters.size(), designParameterCount + 1);
    const auto& all = processor.getParameters();
    ASSERT_EQ(all.size(), static_cast<int>(expectedParameters.size()));

    for (int index = 0; index < all.size(); ++index)
    {
        const ExpectedParameter& expected = expectedParameters[static_cast<size_t>(index)];
        // The trace counts from 1, so Mid-Side at index 0 is reported as parameter #1.
        SCOPED_TRACE(std::string("parameter #") + std::to_string(index + 1) + " " + expected.identifier);

        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(all[index]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getParameterID(), juce::String(expected.identifier));
        // The visible name equals the identifier. The limit of 1000 characters is far above the
        // longest name, so nothing is cut off before the comparison.
        EXPECT_EQ(parameter->getName(1000), juce::String(expected.identifier));
        EXPECT_EQ(parameter->getVersionHint(), 0);
        EXPECT_EQ(parameter->getLabel(), juce::String());
        EXPECT_EQ(parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ(parameter->isAutomatable(), expected.automatable);
        // The tree must return the very object that sits in the host's list; otherwise a lookup by
        // identifier and a host change by index would reach different parameters.
        EXPECT_EQ(parameters.apvts->getParameter(expected.identifier), parameter);

        const Kind kind = kindOf(parameter);
        // Compared as text so that a failure prints "bool" or "float" instead of a bare enumerator
        // value.
        EXPECT_STREQ(kindName(kind), kindName(expected.kind));

        // For a choice the range covers the indices, so six oversampling entries end at 5 and four
        // filter orders end at 3.
        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, expected.start);
        EXPECT_FLOAT_EQ(range.end, expected.end);
        EXPECT_FLOAT_EQ(range.interval, expected.step);
        EXPECT_FLOAT_EQ(range.skew, expected.skew);
        EXPECT_EQ(range.symmetricSkew, expected.symmetricSkew);

        // A fresh instance holds its default. Towards the host the framework snaps it to the step
        // (the knot positions -84.6667 become -84.67), and the parameter tree may already have
        // applied that snapped value.
        const float snapped =
            expected.start + expected.step * std::round((expected.defaultValue - expected.start) / expected.step);
        // Both forms have to be accepted. For X_k1_ch0 the distance from the start is 11.3333, or
        // 1133.33 steps, which rounds to 1133 and gives -84.67; that is 0.0033 away from -84.6667
        // and so outside the tolerance of 0.0001.
        const float current = currentValue(parameter);
        EXPECT_TRUE(std::abs(current - expected.defaultValue) < 1.0e-4f || std::abs(current - snapped) < 1.0e-4f)
            << "current value " << current;
        const auto& asProcessorParameter = static_cast<const juce::AudioProcessorParameter&>(*parameter);
        // The default is stored normalised. Converting it back snaps it to the step, so here the
        // snapped value alone is right, unlike the current value above.
        EXPECT_NEAR(parameter->convertFrom0to1(asProcessorParameter.getDefaultValue()), snapped, 1.0e-4f);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
        {
            // The size is asserted first because the loop indexes the expected list with the
            // parameter's own count. The texts must match in order and in letter case, including
            // "12db/Oct" beside "6dB/Oct".
            ASSERT_EQ(choice->choices.size(), static_cast<int>(expected.choices.size()));
            for (int c = 0; c < choice->choices.size(); ++c)
                EXPECT_EQ(choice->choices[c], juce::String(expected.choices[static_cast<size_t>(c)]));
        }
        else
        {
            // Catches a row that lists choices although the parameter is not a choice.
            EXPECT_TRUE(expected.choices.empty());
        }
    }
}

// The step sets the number of decimals: 0.01 prints two and keeps the trailing zero, 1 prints
// none. A choice prints the text of its entry, where index 2 is the third one.
TEST_F(ParameterLayoutTest, FloatTextFollowsTheStep)
{
    // getText expects a normalised value, hence the conversion first; the 100 is the maximum text
    // length.
    EXPECT_EQ(byId("Input-Gain_ch0")->getText(byId("Input-Gain_ch0")->convertTo0to1(-12.5f), 100), "-12.50");
    EXPECT_EQ(byId("Wet_ch0")->getText(byId("Wet_ch0")->convertTo0to1(42.0f), 100), "42");
    EXPECT_EQ(byId("High-Pass-Order")->getText(byId("High-Pass-Order")->convertTo0to1(2.0f), 100), "12db/Oct");
}

// The groups must point at the parameters their names promise: a crossed pointer would silently
// make one control drive another setting.
TEST_F(ParameterLayoutTest, GroupViewsPointAtTheirParameters)
{
    // Pairs a pointer taken from the processor's grouped view with the identifier it has to carry.
    // The identifier is not owned, so its text must outlive the table.
    struct View
    {
        juce::RangedAudioParameter* parameter;
        const char* identifier;
    };
    std::vector<View> views = {
        {parameters.midSide, "Mid-Side"},
        {parameters.sideChain, "SideChain"},
        {parameters.stereoLink, "Stereo-Link"},
        {parameters.smoothingTime, "Smoothing-Time"},
        {parameters.oversampling.order, "Oversampling"},
        {parameters.oversampling.linearPhase.floatParameter, "Linear-Phase-Oversampling"},
        {parameters.highPassOrder, "High-Pass-Order"},
        {parameters.lookAhead, "Look-Ahead"},
    };
    // Each base name stands for three parameters; the loop below appends the suffixes for the link
    // switch and the two channels.
    const std::vector<std::pair<const LinkableFloat*, const char*>> groups = {
        {&parameters.inputGain, "Input-Gain"},
        {&parameters.outputGain, "Output-Gain"},
        {&parameters.wet, "Wet"},
        {&parameters.feedbackAmount, "Feedback-Amount"},
        {&parameters.envelope.attack, "Attack"},
        {&parameters.envelope.release, "Release"},
        {&parameters.envelope.attackDelay, "Attack-Delay"},
        {&parameters.envelope.releaseDelay, "Release-Delay"},
        {&parameters.envelope.rmsTime, "RMS-Time"},
        {&parameters.highPassCutoff, "High-Pass-Cutoff"},
    };
    std::vector<std::string> names; // keeps the identifier strings alive for the table
    // The table keeps c_str() pointers into these strings. If the vector grew, its strings would
    // move, and short ones such as "X_k1_ch0" usually hold their characters inside the object, so
    // the pointers would dangle. The reservation covers all additions: 10 groups * 3 + 8 knots *
    // 10 = 110. A new value per knot or group needs a larger factor.
    names.reserve(groups.size() * 3 + SplineParameters::knotCount * 10);
    const auto add = [&](juce::RangedAudioParameter* parameter, std::string identifier) {
        // The string is stored before its pointer is taken, because the argument itself is gone
        // when the lambda returns.
        names.push_back(std::move(identifier));
        views.push_back({parameter, names.back().c_str()});
    };
    for (const auto& [group, base] : groups)
    {
        // The link switches of these groups are float parameters, so the bool side of the wrapper
        // stays null and the float side is the one to compare.
        EXPECT_EQ(group->isLinked.boolParameter, nullptr);
        add(group->isLinked.floatParameter, std::string(base) + "_is_linked");
        add(group->channels[0], std::string(base) + "_ch0");
        add(group->channels[1], std::string(base) + "_ch1");
    }

    const SplineParameters& spline = *parameters.spline;
    // The loop runs to knotCount and indexes this array, and the table has identifiers for eight
    // knots.
    ASSERT_EQ(spline.knots.size(), 8u);
    for (int k = 0; k < SplineParameters::knotCount; ++k)
    {
        const SplineKnotParameters& knot = spline.knots[static_cast<size_t>(k)];
        // Knots are stored from 0 but named from 1, so knots[0] is "_k1". Channels count from 0 in
        // both places.
        const std::string suffix = "_k" + std::to_string(k + 1);
        // The cached switches start off whatever the parameters say: knots 4 to 7 are enabled by
        // default and all eight are linked, yet both flags are still false on a fresh instance.
        EXPECT_FALSE(knot.cachedEnabled);
        EXPECT_FALSE(knot.cachedLinked);
        add(knot.enabled.floatParameter, "enabled" + suffix);
        add(knot.linked.floatParameter, "linked" + suffix);
        for (int c = 0; c < 2; ++c)
        {
            const KnotChannelParameters& values = knot.channels[static_cast<size_t>(c)];
            const std::string channelSuffix = suffix + "_ch" + std::to_string(c);
            add(values.x, "X" + channelSuffix);
            add(values.y, "Y" + channelSuffix);
            add(values.tangent, "Tangent" + channelSuffix);
            add(values.smoothness, "Smoothness" + channelSuffix);
        }
    }

    // 8 single parameters + 10 groups * 3 + 8 knots * 10 = 118, the size of the expected table. A
    // parameter that gets a table row but no view here makes the count differ.
    ASSERT_EQ(views.size(), designParameterCount + 1);
    for (const View& view : views)
    {
        SCOPED_TRACE(view.identifier);
        ASSERT_NE(view.parameter, nullptr);
        EXPECT_EQ(view.parameter->getParameterID(), juce::String(view.identifier));
    }
}

TEST_F(ParameterLayoutTest, SplineRangesAndAnchor)
{
    const SplineParameters& spline = *parameters.spline;
    SplineParameters::ChannelPoints first, second;
    // The result must be at least 1 before entry 0 of either channel is read below.
    ASSERT_GE(spline.readCurve(spline.readSwitches(), first, second), 1);
    // Entry 0 of both channels is a fixed point that belongs to no knot parameter. It sits at the
    // lower corner of the X and Y ranges with input equal to output and slope 1.
    for (const KnotPoint& anchor : {first[0], second[0]})
    {
        EXPECT_EQ(anchor.x, -96.0);
        EXPECT_EQ(anchor.y, -96.0);
        EXPECT_EQ(anchor.tangent, 1.0);
        EXPECT_EQ(anchor.smoothness, 1.0);
    }

    // These ranges are held by the spline itself, apart from those of the single parameters, and
    // have to agree with the X, Y and Tangent rows of the table.
    const std::vector<std::pair<const juce::NormalisableRange<float>*, std::pair<float, float>>> ranges = {
        {&spline.xRange, {-96.0f, 6.0f}}, {&spline.yRange, {-96.0f, 6.0f}}, {&spline.tangentRange, {-20.0f, 20.0f}}};
    for (const auto& [range, bounds] : ranges)
    {
        // Exact comparison works here because the bounds are whole numbers that a float holds
        // exactly.
        EXPECT_EQ(range->start, bounds.first);
        EXPECT_EQ(range->end, bounds.second);
        EXPECT_FLOAT_EQ(range->interval, 0.01f);
        EXPECT_EQ(range->skew, 1.0f);
        EXPECT_FALSE(range->symmetricSkew);
    }
}

TEST_F(ParameterLayoutTest, LinkedGroupResolvesBothChannelsToChannelZero)
{
    // The tests compare the pointer that forChannel returns, which shows which parameter is read
    // and not merely that two values happen to be equal.
    const LinkableFloat& inputGain = parameters.inputGain;
    auto* channel0 = byId("Input-Gain_ch0");
    auto* channel1 = byId("Input-Gain_ch1");
    auto* link = byId("Input-Gain_is_linked");

    EXPECT_TRUE(inputGain.isLinked.isOn());
    EXPECT_EQ(inputGain.forChannel(0), channel0);
    EXPECT_EQ(inputGain.forChannel(1), channel0);

    // Moving channel 1 while linked changes nothing that a reader sees.
    set(channel1, 12.0f);
    // Channel 1 now holds 12, but the linked group answers with channel 0, which is still at its
    // default of 0.
    EXPECT_EQ(inputGain.forChannel(1)->get(), 0.0f);

    // Unlinking takes effect at the next resolution, with whatever channel 1 holds.
    set(link, 0.0f);
    EXPECT_FALSE(inputGain.isLinked.isOn());
    EXPECT_EQ(inputGain.forChannel(0), channel0);
    EXPECT_EQ(inputGain.forChannel(1), channel1);
    // Linking never overwrote channel 1, so its 12 dB appears again. The comparison can be exact
    // because the parameter snaps the value back to its grid: -48 + 6000 * 0.01 = 12.
    EXPECT_EQ(inputGain.forChannel(1)->get(), 12.0f);

    set(link, 1.0f);
    EXPECT_EQ(inputGain.forChannel(1), channel0);
}

TEST_F(ParameterLayoutTest, KnotResolvesThroughItsOwnLinkSwitch)
{
    // Index 4 is the knot named k5, hence "linked_k5" below.
    const SplineKnotParameters& knot = parameters.spline->knots[4];
    // Addresses are compared because both channels of a knot have the same defaults, so equal
    // values would not tell which channel was chosen.
    EXPECT_EQ(&knot.forChannel(1), &knot.channels[0]);
    set(byId("linked_k5"), 0.0f);
    EXPECT_EQ(&knot.forChannel(0), &knot.channels[0]);
    EXPECT_EQ(&knot.forChannel(1), &knot.channels[1]);
    // Another knot's switch is independent.
    EXPECT_EQ(&parameters.spline->knots[3].forChannel(1), &parameters.spline->knots[3].channels[0]);
}

TEST(WrappedBoolParameterTest, ReadsEitherKindOfSwitch)
{
    juce::AudioParameterFloat floatSwitch{juce::ParameterID{"switch", 0}, "switch", {0.0f, 1.0f, 1.0f}, 0.0f};
    // Has no step, unlike the switch above. With step 1 the 0.01 set below would snap to 0 and the
    // case could not be shown.
    juce::AudioParameterFloat continuous{juce::ParameterID{"amount", 0}, "amount", {0.0f, 1.0f}, 0.0f};
    juce::AudioParameterBool boolSwitch{juce::ParameterID{"bool", 0}, "bool", false};

    // A wrapper is given either a float or a bool parameter. isOn and parameter() then work on the
    // one that was set, so readers need not know which kind it is.
    WrappedBoolParameter fromFloat;
    fromFloat.floatParameter = &floatSwitch;
    EXPECT_FALSE(fromFloat.isOn());
    floatSwitch.setValueNotifyingHost(1.0f);
    EXPECT_TRUE(fromFloat.isOn());
    EXPECT_EQ(fromFloat.parameter(), &floatSwitch);

    // A float switch is on for any value but exactly 0.
    WrappedBoolParameter fromContinuous;
    fromContinuous.floatParameter = &continuous;
    continuous.setValueNotifyingHost(0.01f);
    EXPECT_TRUE(fromContinuous.isOn());

    WrappedBoolParameter fromBool;
    fromBool.boolParameter = &boolSwitch;
    EXPECT_FALSE(fromBool.isOn());
    boolSwitch.setValueNotifyingHost(1.0f);
    EXPECT_TRUE(fromBool.isOn());
    EXPECT_EQ(fromBool.parameter(), &boolSwitch);
}
} // namespace

// The block layer's conversions of parameter values run again exactly when an input changes in
// any bit (the sign of zero and a NaN among them), and give the last result otherwise.
TEST(CachedConversion, ConvertsAgainOnlyWhenAnInputChangesInAnyBit)
{
    // Counts the real conversions. The results alone could not show them: going from 0.0 to -0.0
    // leaves the sum at 1.0, so a stale result would look the same.
    int calls = 0;
    const auto sum = [&calls](double a, double b) {
        ++calls;
        return a + b;
    };
    // Starts empty, so the first step has to convert although nothing came before it. The template
    // argument is the number of inputs.
    CachedConversion<2> cached;
    struct Step
    {
        double a, b;
        // Whether this step must call the function, judged against the inputs of the step before
        // it.
        bool converts;
    };
    // One NaN is reused so that its bits stay the same from step to step. A comparison with ==
    // would convert again for the repeated NaN, since NaN never equals itself, and would miss the
    // change from 0.0 to -0.0.
    const double nan = std::nan("");
    const Step steps[] = {{0.0, 1.0, true},   {0.0, 1.0, false}, {-0.0, 1.0, true}, {-0.0, 2.0, true},
                          {-0.0, 2.0, false}, {nan, 2.0, true},  {nan, 2.0, false}, {3.0, 2.0, true}};
    for (const Step& step : steps)
    {
        const int before = calls;
        const double result = cached(sum, step.a, step.b);
        EXPECT_EQ(calls - before, step.converts ? 1 : 0) << step.a << ", " << step.b;
        // A NaN result needs its own check, because EXPECT_EQ fails for NaN even against itself.
        if (std::isnan(step.a))
            EXPECT_TRUE(std::isnan(result));
        else
            EXPECT_EQ(result, step.a + step.b);
    }
}
