#include "tools/hosting/ParameterText.h"

#include <cmath>
#include <cstdlib>

namespace hosting
{
namespace
{
std::optional<double> parseNumber(const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();
    if (trimmed.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

juce::String textAt(const juce::AudioProcessorParameter& parameter, float normalised)
{
    return parameter.getText(normalised, 1024);
}

bool isStepped(const juce::AudioProcessorParameter& parameter)
{
    return parameter.isDiscrete() && parameter.getNumSteps() >= 2 && parameter.getNumSteps() <= 64;
}

// Numeric parameters show a number at both ends of their range; choices and switches show words.
bool isNumeric(const juce::AudioProcessorParameter& parameter)
{
    return parseNumber(textAt(parameter, 0.0f)).has_value() && parseNumber(textAt(parameter, 1.0f)).has_value();
}
} // namespace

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
    if (equals <= 0)
        return std::nullopt;
    ParameterAssignment assignment{argument.substring(0, equals).trim(), argument.substring(equals + 1).trim()};
    if (assignment.identifier.isEmpty() || assignment.valueText.isEmpty())
        return std::nullopt;
    return assignment;
}

std::optional<float> normalisedValueForText(const juce::AudioProcessorParameter& parameter,
                                            const juce::String& text, juce::String& error)
{
    const auto name = parameter.getName(1024);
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
        return parameter.getValueForText(text.trim());
    }

    if (isStepped(parameter))
    {
        const int steps = parameter.getNumSteps();
        juce::StringArray texts;
        for (int step = 0; step < steps; ++step)
        {
            const float normalised = (float) step / (float) (steps - 1);
            texts.add(textAt(parameter, normalised));
            if (texts[step].equalsIgnoreCase(text.trim()))
                return normalised;
        }
        error = name + ": '" + text + "' is not one of " + texts.joinIntoString(", ");
        return std::nullopt;
    }

    error = name + ": has no text conversion for '" + text + "'";
    return std::nullopt;
}

juce::String setParameterFromText(juce::AudioProcessor& processor, const ParameterAssignment& assignment)
{
    auto* parameter = findParameter(processor, assignment.identifier);
    if (parameter == nullptr)
        return "unknown parameter identifier '" + assignment.identifier + "'";
    juce::String error;
    const auto normalised = normalisedValueForText(*parameter, assignment.valueText, error);
    if (!normalised)
        return error;
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(*normalised);
    parameter->endChangeGesture();
    return {};
}
} // namespace hosting
