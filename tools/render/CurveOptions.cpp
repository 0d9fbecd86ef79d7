/*
 * Turns curve text from the command line into knots, knots into parameter settings, and a
 * plug-in's parameters back into knots. Both parsers report bad text by returning nothing and
 * filling the caller's error. A parsed knee goes through kneeKnots, which gives the same kind of
 * list, sorted by level, as parseKnots, so knotAssignments can take either. activeKnots goes the
 * other way and reads the parameter names that knotAssignments writes, so a changed name pattern
 * has to change in both.
 */
#include "tools/render/CurveOptions.h"

#include "tools/hosting/ParameterText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace curve_options
{
namespace
{
// Both bounds are inclusive, and NaN fails the comparisons, so a value checked with this cannot be
// NaN.
bool within(double value, double low, double high) { return value >= low && value <= high; }

juce::String text(double value) { return juce::String(value, 6); }

// A parameter that is not found, or whose text is not a number, reads as 0, so activeKnots takes a
// missing enabled switch as off.
double parameterValue(juce::AudioProcessor& processor, const juce::String& identifier)
{
    const auto* parameter = hosting::findParameter(processor, identifier);
    return parameter != nullptr ? hosting::parseNumber(hosting::currentText(*parameter)).value_or(0.0) : 0.0;
}
} // namespace

std::optional<std::vector<KnotPoint>> parseKnots(const juce::String& listText, juce::String& error)
{
    std::vector<KnotPoint> knots;
    const auto items = juce::StringArray::fromTokens(listText, ",", "");
    for (const auto& item : items)
    {
        const auto fields = juce::StringArray::fromTokens(item, ":", "");
        std::array<std::optional<double>, 4> values;
        for (int i = 0; i < std::min(4, fields.size()); ++i)
            values[(size_t) i] = hosting::parseNumber(fields[i]);
        // The size test runs first and keeps all_of inside the four values: five fields stop
        // there. Only the fields written are tested, so a tangent that is present but unreadable
        // is refused and does not fall back to 1.
        const bool complete = fields.size() >= 2 && fields.size() <= 4
                              && std::all_of(values.begin(), values.begin() + fields.size(),
                                             [](const auto& value) { return value.has_value(); });
        if (!complete)
        {
            error = "'" + item + "' is not x:y[:tangent[:smoothness]] in dB";
            return std::nullopt;
        }
        const KnotPoint knot{*values[0], *values[1], values[2].value_or(1.0), values[3].value_or(1.0)};
        if (!within(knot.x, lowest, highest) || !within(knot.y, lowest, highest) || !within(knot.tangent, -20.0, 20.0)
            || !within(knot.smoothness, 0.0, 1.0))
        {
            error = "'" + item + "': x and y lie within -96..6 dB, the tangent within -20..20, the smoothness 0..1";
            return std::nullopt;
        }
        knots.push_back(knot);
    }
    if (knots.empty() || (int) knots.size() > knotSlots)
    {
        error = "a curve has 1 to 8 knots, not " + juce::String((int) knots.size());
        return std::nullopt;
    }
    // Sorting puts the closest levels side by side, so comparing neighbours is enough: -30 and
    // -29.995 are 0.005 dB apart and are refused.
    std::sort(knots.begin(), knots.end(), [](const KnotPoint& a, const KnotPoint& b) { return a.x < b.x; });
    for (size_t i = 1; i < knots.size(); ++i)
        if (std::abs(knots[i].x - knots[i - 1].x) < 0.01)
        {
            error = "two knots at " + juce::String(knots[i].x, 2) + " dB";
            return std::nullopt;
        }
    return knots;
}

std::optional<Knee> parseKnee(const juce::String& kneeText, juce::String& error)
{
    const auto fields = juce::StringArray::fromTokens(kneeText, ":", "");
    std::optional<double> threshold, ratio, width;
    // Infinity lies outside the 1 to 100 range, so this flag lets a limiter past that check below.
    const bool limiter = fields.size() == 3 && fields[1].trim().equalsIgnoreCase("inf");
    if (fields.size() == 3)
    {
        threshold = hosting::parseNumber(fields[0]);
        ratio = limiter ? std::numeric_limits<double>::infinity() : hosting::parseNumber(fields[1]);
        width = hosting::parseNumber(fields[2]);
    }
    if (!threshold || !ratio || !width)
    {
        error = "--knee takes THRESHOLD:RATIO:KNEE in dB, e.g. -20:4:6, not '" + kneeText + "'";
        return std::nullopt;
    }
    const Knee knee{*threshold, *ratio, *width};
    // -20:4:6 has its knee from -23 to -17 dB and passes; -1:4:6 would end at 2 dB and is refused.
    if (!(within(knee.ratio, 1.0, 100.0) || limiter) || !within(knee.width, 0.0, 48.0)
        || knee.threshold - knee.width / 2.0 <= lowest + 1.0 || knee.threshold + knee.width / 2.0 > 0.0)
    {
        error = "--knee " + kneeText
                + ": the ratio is 1 to 100 or inf, the knee 0 to 48 dB, and the knee lies "
                  "within -95..0 dB";
        return std::nullopt;
    }
    return knee;
}

std::vector<KnotPoint> kneeKnots(const Knee& knee)
{
    // For -20:4:6 the slope is 0.25 and the knots are (-23, -23), (-17, -19.25) and (6, -13.5).
    // With inf the slope is 0 and levels above the knee come out at the threshold.
    const double slope = 1.0 / knee.ratio; // 0 for inf
    const double start = knee.threshold - knee.width / 2.0;
    const double end = knee.threshold + knee.width / 2.0;
    const auto above = [&](double level) { return knee.threshold + (level - knee.threshold) * slope; };
    if (knee.width <= 0.0)
    {
        // A hard knee: smoothness 0 makes both segments that meet at the threshold straight lines.
        return {{start, start, 1.0, 0.0}, {highest, above(highest), slope, 0.0}};
    }
    return {{start, start, 1.0, 1.0}, {end, above(end), slope, 1.0}, {highest, above(highest), slope, 1.0}};
}

// `right` is indexed by the same slot as `left`, so it must hold at least as many knots; the
// caller has to check that.
juce::StringArray knotAssignments(const std::vector<KnotPoint>& left, const std::vector<KnotPoint>* right)
{
    juce::StringArray settings;
    for (int slot = 1; slot <= knotSlots; ++slot)
    {
        const auto knot = juce::String(slot);
        const bool used = slot <= (int) left.size();
        settings.add("enabled_k" + knot + "=" + (used ? "On" : "Off"));
        // An unused slot is only switched off; its other parameters are left as they are.
        if (!used)
            continue;
        settings.add("linked_k" + knot + "=" + (right != nullptr ? "Off" : "On"));
        for (int channel = 0; channel < (right != nullptr ? 2 : 1); ++channel)
        {
            const KnotPoint& point = (channel == 0 ? left : *right)[(size_t) slot - 1];
            const auto suffix = "_k" + knot + "_ch" + juce::String(channel) + "=";
            settings.add("X" + suffix + text(point.x));
            settings.add("Y" + suffix + text(point.y));
            settings.add("Tangent" + suffix + text(point.tangent));
            settings.add("Smoothness" + suffix + text(point.smoothness));
        }
    }
    return settings;
}

std::array<std::vector<KnotPoint>, 2> activeKnots(juce::AudioProcessor& processor)
{
    std::array<std::vector<KnotPoint>, 2> curves;
    for (auto& curve : curves)
        curve.push_back(kAnchorKnot);
    for (int slot = 1; slot <= knotSlots; ++slot)
    {
        const auto knot = juce::String(slot);
        if (parameterValue(processor, "enabled_k" + knot) < 0.5)
            continue;
        const bool linked = parameterValue(processor, "linked_k" + knot) >= 0.5;
        for (int channel = 0; channel < 2; ++channel)
        {
            // A linked knot reads channel 0 for both curves, whatever its channel 1 parameters
            // hold.
            const auto suffix = "_k" + knot + "_ch" + juce::String(linked ? 0 : channel);
            curves[(size_t) channel].push_back(
                {parameterValue(processor, "X" + suffix), parameterValue(processor, "Y" + suffix),
                 parameterValue(processor, "Tangent" + suffix), parameterValue(processor, "Smoothness" + suffix)});
        }
    }
    return curves;
}
} // namespace curve_options
