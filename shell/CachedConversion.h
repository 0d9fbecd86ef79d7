#pragma once

#include <bit>
#include <cstdint>

// The last result of a conversion of parameter values (a pole, a gain factor, a filter
// coefficient), kept so that a block whose inputs are, bit for bit, those of the last call skips
// the transcendental function: most blocks change no parameter.
template <int numInputs>
class CachedConversion
{
public:
    template <class Convert, class... Inputs>
    double operator()(Convert&& convert, Inputs... inputs) noexcept
    {
        static_assert(sizeof...(Inputs) == numInputs);
        const std::uint64_t bits[numInputs] = {std::bit_cast<std::uint64_t>(static_cast<double>(inputs))...};
        bool same = valid;
        for (int i = 0; i < numInputs; ++i)
            same = same && bits[i] == lastInputs[i];
        if (!same)
        {
            result = convert(inputs...);
            for (int i = 0; i < numInputs; ++i)
                lastInputs[i] = bits[i];
            valid = true;
        }
        return result;
    }

private:
    std::uint64_t lastInputs[numInputs] = {};
    double result = 0.0;
    bool valid = false;
};
