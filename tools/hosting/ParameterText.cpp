#include "tools/hosting/ParameterText.h"

#include "tools/hosting/ParameterTable.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace hosting
{
namespace
{
// The text trimmed and without a leading plus sign, which from_chars does not take.
std::string fromCharsText(const juce::String& text)
{
    auto digits = text.trim().toStdString();
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-')
        digits.erase(0, 1);
    return digits;
}

juce::String textAt(const juce::AudioProcessorParameter& parameter, float normalised)
{
    return parameter.getText(normalised, 1024);
}

bool isStepped(const juce::AudioProcessorParameter& parameter)
{
    // The lower bound keeps the division by steps - 1 in normalisedValueForText away from zero;
    // the upper one limits how many texts are tried there and listed in its error.
    return parameter.isDiscrete() && parameter.getNumSteps() >= 2 && parameter.getNumSteps() <= 64;
}

// Two states, whatever the parameter type behind them: a 0/1 float, a bool or a two-entry choice that
// reads Off/On. A continuous 0..1 parameter shows a third text half-way.
bool isSwitch(const juce::AudioProcessorParameter& parameter)
{
    // A three-entry choice reading Off, Auto and On shows Auto at 0.5 and is no switch, while a
    // two-entry one shows one of its end texts there.
    const auto off = textAt(parameter, 0.0f), on = textAt(parameter, 1.0f), middle = textAt(parameter, 0.5f);
    const bool switchTexts = (off == "0" && on == "1") || (off.equalsIgnoreCase("Off") && on.equalsIgnoreCase("On"));
    return switchTexts && (middle == off || middle == on);
}

std::optional<float> switchValue(const juce::String& text)
{
    for (const char* word : {"on", "true", "1"})
        if (text.equalsIgnoreCase(word))
            return 1.0f;
    for (const char* word : {"off", "false", "0"})
        if (text.equalsIgnoreCase(word))
            return 0.0f;
    return std::nullopt;
}

size_t editDistance(const juce::String& a, const juce::String& b)
{
    const auto left = a.toLowerCase().toStdString(), right = b.toLowerCase().toStdString();
    std::vector<size_t> previous(right.size() + 1), current(right.size() + 1);
    for (size_t j = 0; j <= right.size(); ++j)
        previous[j] = j;
    for (size_t i = 1; i <= left.size(); ++i)
    {
        current[0] = i;
        for (size_t j = 1; j <= right.size(); ++j)
            current[j] = std::min(
                {previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    return previous[right.size()];
}

// The table's family of a switch or a choice; null for a number and for another plug-in's parameter.
const ParameterFamily* statesOf(const juce::AudioProcessorParameter& parameter)
{
    const auto* family = familyOf(parameter.getName(1024));
    return family != nullptr && family->kind != ParameterFamily::Kind::number ? family : nullptr;
}

std::optional<float> switchSetting(const juce::String& name, const juce::String& text, juce::String& error)
{
    if (const auto value = switchValue(text.trim()))
        return value;
    error = name + ": '" + text + "' is not a switch setting; use On, Off, true, false, 1 or 0";
    return std::nullopt;
}

// The state whose text is `text`, in any case, as the normalised value state / (states - 1).
std::optional<float> choiceSetting(const juce::String& name, const juce::StringArray& states, const juce::String& text,
                                   juce::String& error)
{
    for (int state = 0; state < states.size(); ++state)
        if (states[state].equalsIgnoreCase(text.trim()))
            return (float) state / (float) (states.size() - 1);
    error = name + ": '" + text + "' is not one of " + states.joinIntoString(", ");
    return std::nullopt;
}

// Numeric parameters show a number at both ends of their range; choices and switches show words.
bool isNumeric(const juce::AudioProcessorParameter& parameter)
{
    return parseNumber(textAt(parameter, 0.0f)).has_value() && parseNumber(textAt(parameter, 1.0f)).has_value();
}

// The switch that links a pair of channel values named `base` + "_ch0"/"_ch1": linked_kN for a knot's
// values (X_k4), base + "_is_linked" for the others (Attack).
juce::String linkOf(const juce::String& base)
{
    const auto knot = base.fromLastOccurrenceOf("_k", false, false);
    const bool isKnotValue = base.contains("_k") && knot.containsOnly("0123456789") && knot.isNotEmpty();
    return isKnotValue ? "linked_k" + knot : base + "_is_linked";
}

// What a user coming from another compressor may type, and what this plug-in has instead: the curve
// is drawn by knots, not set by a threshold, ratio and knee; per-channel values carry a _ch0 or _ch1.
juce::String hintFor(juce::AudioProcessor& processor, const juce::String& identifier)
{
    const auto withoutChannel =
        identifier.matchesWildcard("*_ch?", true) ? identifier.dropLastCharacters(4) : identifier;
    for (const char* word : {"Threshold", "Ratio", "Knee"})
        if (withoutChannel.equalsIgnoreCase(word))
            return "the curve is made of knots (X_k1_ch0, Y_k1_ch0, Tangent_k1_ch0, ...), with no threshold, ratio "
                   "or knee parameter: dralvenor-render --knee THRESHOLD:RATIO:KNEE sets a classic curve";
    for (auto* parameter : processor.getParameters())
    {
        const auto left = parameter->getName(1024);
        if (!left.equalsIgnoreCase(identifier + "_ch0"))
            continue;
        const auto base = left.dropLastCharacters(4);
        const auto link = linkOf(base);
        return base + " is set per channel: " + left
               + (findParameter(processor, link) != nullptr ? " (both channels while " + link + " is On)" : "")
               + " and " + base + "_ch1";
    }
    return {};
}
} // namespace

std::optional<double> parseNumber(const juce::String& text)
{
    // from_chars reads decimal and exponent forms only, in every locale: "0x10" stops at the x
    // instead of being read as sixteen here and as zero by a parameter's own text conversion.
    const auto digits = fromCharsText(text);
    double value = 0.0;
    const auto* end = digits.data() + digits.size();
    const auto [stop, failure] = std::from_chars(digits.data(), end, value, std::chars_format::general);
    if (digits.empty() || failure != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<juce::int64> parseWholeNumber(const juce::String& text)
{
    const auto digits = fromCharsText(text);
    juce::int64 value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [stop, failure] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || failure != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& identifier)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(1024) == identifier)
            return parameter;
    return nullptr;
}

std::optional<ParameterAssignment> parseAssignment(const juce::String& argument)
{
    const int equals = argument.indexOfChar('=');
    // An index of -1 means no equals sign and 0 an empty identifier. Splitting at the first sign
    // leaves later ones in the value: "A=b=c" gives "A" and "b=c".
    if (equals <= 0)
        return std::nullopt;
    ParameterAssignment assignment{argument.substring(0, equals).trim(), argument.substring(equals + 1).trim()};
    if (assignment.identifier.isEmpty() || assignment.valueText.isEmpty())
        return std::nullopt;
    return assignment;
}

std::optional<float> normalisedValueForText(const juce::AudioProcessorParameter& parameter, const juce::String& text,
                                            juce::String& error)
{
    const auto name = parameter.getName(1024);
    if (const auto* family = statesOf(parameter))
        return family->kind == ParameterFamily::Kind::onOff ? switchSetting(name, text, error)
                                                            : choiceSetting(name, family->states, text, error);
    if (isSwitch(parameter))
        return switchSetting(name, text, error);
    if (isNumeric(parameter))
    {
        const auto number = parseNumber(text);
        const auto lowest = *parseNumber(textAt(parameter, 0.0f));
        const auto highest = *parseNumber(textAt(parameter, 1.0f));
        if (!number)
        {
            error = name + ": '" + text + "' is not a number";
            return std::nullopt;
        }
        // The ends are compared as the parameter prints them, so a value typed with more
        // decimals than the display shows still counts as inside.
        const double tolerance = 1e-6 * std::max(1.0, std::abs(highest - lowest));
        if (*number < std::min(lowest, highest) - tolerance || *number > std::max(lowest, highest) + tolerance)
        {
            error = name + ": " + text + " is outside the range " + textAt(parameter, 0.0f) + " to "
                    + textAt(parameter, 1.0f);
            return std::nullopt;
        }
        // The number as read here, in its shortest exact form: the parameter's own conversion may
        // read the typed text otherwise.
        std::array<char, 32> shortest{};
        const auto written = std::to_chars(shortest.data(), shortest.data() + shortest.size(), *number);
        return parameter.getValueForText(juce::String(shortest.data(), (size_t) (written.ptr - shortest.data())));
    }
    if (isStepped(parameter))
    {
        juce::StringArray texts;
        for (int step = 0; step < parameter.getNumSteps(); ++step)
            texts.add(textAt(parameter, (float) step / (float) (parameter.getNumSteps() - 1)));
        return choiceSetting(name, texts, text, error);
    }

    error = name + ": has no text conversion for '" + text + "'";
    return std::nullopt;
}

juce::String parameterText(const juce::AudioProcessorParameter& parameter, float normalised)
{
    const auto* family = statesOf(parameter);
    if (family == nullptr)
        return textAt(parameter, normalised);
    const int last = family->states.size() - 1;
    return family->states[juce::jlimit(0, last, juce::roundToInt(normalised * (float) last))];
}

juce::String currentText(const juce::AudioProcessorParameter& parameter)
{
    return parameterText(parameter, parameter.getValue());
}

juce::String setParameterFromText(juce::AudioProcessor& processor, const ParameterAssignment& assignment)
{
    auto* parameter = findParameter(processor, assignment.identifier);
    if (parameter == nullptr)
    {
        juce::String reason = "unknown parameter identifier '" + assignment.identifier + "'";
        if (const auto closest = closestIdentifiers(processor, assignment.identifier); !closest.isEmpty())
            reason << "; closest: " << closest.joinIntoString(", ");
        if (const auto hint = hintFor(processor, assignment.identifier); hint.isNotEmpty())
            reason << "; " << hint;
        return reason + " (--list-parameters prints them all)";
    }
    juce::String error;
    const auto normalised = normalisedValueForText(*parameter, assignment.valueText, error);
    if (!normalised)
        return error;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(*normalised);
    parameter->endChangeGesture();
    return {};
}

juce::StringArray closestIdentifiers(juce::AudioProcessor& processor, const juce::String& identifier, int count)
{
    // A slip is a few characters; half the name allows a missing or wrong ending (Input-Gain for
    // Input-Gain_ch0, _ch0 for _is_linked) without suggesting unrelated names for a short word.
    const size_t allowed = std::max<size_t>(2, (size_t) identifier.length() / 2);
    std::vector<std::pair<size_t, juce::String>> candidates;
    for (auto* parameter : processor.getParameters())
    {
        const auto name = parameter->getName(1024);
        // "Input-Gain" has 10 characters and so allows 5 edits, which keeps "Input-Gain_ch0" at
        // distance 4.
        if (const auto distance = editDistance(identifier, name); distance <= allowed)
            candidates.emplace_back(distance, name);
    }
    // Stable: equally near names keep the parameter table's order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    juce::StringArray closest;
    for (size_t i = 0; i < candidates.size() && closest.size() < count; ++i)
        closest.add(candidates[i].second);
    return closest;
}

juce::StringArray ignoredRightChannelWarnings(juce::AudioProcessor& processor, const juce::StringArray& identifiersSet)
{
    juce::StringArray warnings, warned;
    for (const auto& identifier : identifiersSet)
    {
        if (!identifier.endsWith("_ch1") || warned.contains(identifier))
            continue;
        const auto link = linkOf(identifier.dropLastCharacters(4));
        const auto* linkParameter = findParameter(processor, link);
        if (linkParameter != nullptr && linkParameter->getValue() >= 0.5f)
        {
            warned.add(identifier);
            warnings.add(identifier + " is not used while " + link
                         + " is On (the _ch0 value applies to both "
                           "channels); add --set "
                         + link + "=Off to set the right channel apart");
        }
    }
    return warnings;
}
} // namespace hosting
