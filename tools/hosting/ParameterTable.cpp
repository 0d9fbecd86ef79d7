/*
 * Holds a constant table that maps wildcard patterns over parameter identifiers to a kind, state
 * texts, unit and meaning, and a linear search through it. The functions in ParameterText.cpp look
 * a parameter up by its name: for a switch or a choice they go by the row, for a number they fall
 * back on the parameter's own text conversion. The table is built during static initialisation and
 * not changed afterwards, so lookups share it without locking.
 */
#include "tools/hosting/ParameterTable.h"

namespace hosting
{
namespace
{
using Kind = ParameterFamily::Kind;

// Bools show Off and On, the 0/1 float switches 0 and 1 (as hosts and saved states see them).
const juce::StringArray offOn{"Off", "On"};
// Both lists must stay defined above `families`: initialisation within one source file runs in
// order of definition, and the rows copy them.
const juce::StringArray zeroOne{"0", "1"};

// The order of the states is part of the meaning, since a state's index gives its normalised
// value: "4x" is index 2 of six, so 2 / 5 = 0.4, and 0.4 reads back as round(0.4 * 5) = 2. A
// choice needs at least two states, or that division is by zero; numbers leave the list empty.
const ParameterFamily families[] = {
    {"Mid-Side", Kind::onOff, offOn, "switch",
     "channel 0 and 1 are mid and side ((L+R)/2, (L-R)/2) instead of left and right"},
    {"Smoothing-Time", Kind::number, {}, "ms", "glide time of knot, link, feedback, gain and wet changes"},
    {"SideChain", Kind::onOff, offOn, "switch", "the detector hears the side-chain input instead of the main input"},
    {"Oversampling",
     Kind::choice,
     {"1x", "2x", "4x", "8x", "16x", "32x"},
     "factor",
     "processing rate as a multiple of the host rate"},
    {"Linear-Phase-Oversampling", Kind::onOff, zeroOne, "switch",
     "linear-phase FIR filters (557 to 576 samples of latency) instead of minimum-phase IIR"},
    {"*_is_linked", Kind::onOff, zeroOne, "switch", "On: the _ch0 value serves both channels and _ch1 is not used"},
    {"Input-Gain_ch?", Kind::number, {}, "dB", "gain before the detector and the compressor"},
    {"Output-Gain_ch?", Kind::number, {}, "dB", "gain after the compressor (wet path)"},
    {"Wet_ch?", Kind::number, {}, "%", "share of the compressed signal in the output; the rest is the dry input"},
    {"Feedback-Amount_ch?",
     Kind::number,
     {},
     "%",
     "share of the plug-in's own previous output in the detector, in place of the input"},
    {"Attack_ch?",
     Kind::number,
     {},
     "ms",
     "time of the envelope's rise; the longer of Attack and Release smooths both directions"},
    {"Release_ch?",
     Kind::number,
     {},
     "ms",
     "time of the envelope's fall; the longer of Attack and Release smooths both directions"},
    {"Attack-Delay_ch?",
     Kind::number,
     {},
     "%",
     "delay fraction of the section designed from Attack: holds back the onset while Attack is the longer time, "
     "else delays only the fall"},
    {"Release-Delay_ch?",
     Kind::number,
     {},
     "%",
     "delay fraction of the section designed from Release: holds back the onset while Release is the longer time, "
     "else delays only the fall"},
    {"RMS-Time_ch?",
     Kind::number,
     {},
     "ms",
     "0: the detector follows the peak |x|; above 0: the mean square over this time"},
    {"Stereo-Link",
     Kind::number,
     {},
     "%",
     "how far each channel's detector level moves towards the mean of both (100: one level)"},
    {"High-Pass-Cutoff_ch?", Kind::number, {}, "Hz", "corner of the detector's high-pass filter"},
    {"High-Pass-Order",
     Kind::choice,
     {"Disabled", "6dB/Oct", "12db/Oct", "18dB/Oct"},
     "choice",
     "slope of the detector's high-pass filter (Disabled: none)"},
    {"enabled_k?", Kind::onOff, zeroOne, "switch", "knot ? is part of the curve"},
    {"linked_k?", Kind::onOff, zeroOne, "switch", "On: knot ? uses its _ch0 values for both channels"},
    {"X_k?_ch?", Kind::number, {}, "dB", "input level of the knot"},
    {"Y_k?_ch?", Kind::number, {}, "dB", "output level of the knot"},
    {"Tangent_k?_ch?", Kind::number, {}, "dB/dB", "slope of the curve at the knot (1: unity, 1/ratio: compression)"},
    {"Smoothness_k?_ch?",
     Kind::number,
     {},
     "0..1",
     "weight of the cubic segment against the straight line next to the knot"},
    {"Look-Ahead",
     Kind::number,
     {},
     "ms",
     "delay of the main and dry paths: the detector hears the input this much earlier; adds to the latency; "
     "not automatable"},
};
} // namespace

// The pointer refers to a table row and stays valid until static destruction, so callers neither
// free nor copy it.
const ParameterFamily* familyOf(const juce::String& identifier)
{
    // The first matching row wins, so a broad pattern such as `*_is_linked` must not precede a
    // narrower one it covers. Case counts, and `?` takes exactly one character: X_k4_ch0 matches
    // `X_k?_ch?`, X_k10_ch0 does not.
    for (const auto& family : families)
        if (identifier.matchesWildcard(family.pattern, false))
            return &family;
    // `statesOf` treats null like a number row, so the parameter's own texts then decide how it is
    // read.
    return nullptr;
}
} // namespace hosting
