#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The oversamplers compared by oversampling_bench, behind one small interface: stereo, blocks of at
// most kBlockSize base-rate samples, up then down, as a plug-in calls them.
namespace oversampling_bench
{
inline constexpr std::uint32_t kChannels = 2;
inline constexpr std::uint32_t kBlockSize = 256;

// The high-rate frames of one block where the candidate keeps them: frame i of channel c is at
// channel[c][i * stride]. They may be rewritten before down().
struct HighRateBlock
{
    double* channel[kChannels];
    std::size_t stride;
    std::uint32_t frames;
};

class Candidate
{
public:
    virtual ~Candidate() = default;
    // Raises n base-rate samples of each channel; n <= kBlockSize.
    virtual HighRateBlock up(const double* const* input, std::uint32_t n) = 0;
    // Brings the frames of the last up() back to exactly n base-rate samples of each channel.
    virtual void down(double* const* output, std::uint32_t n) = 0;
};

struct CandidateKind
{
    const char* name;
    bool linearPhase;
    std::uint32_t highestOrder; // factors 2^1 ... 2^highestOrder
    // Highest frequencies kept by the up- and the down-sampler, as fractions of the base rate; the
    // first image or alias of such a frequency, at 1 - edge, is where the stop band begins.
    double upPassbandEdge;
    double downPassbandEdge;
    std::unique_ptr<Candidate> (*make)(std::uint32_t order);
};

// Each implementation file contributes its kinds.
std::vector<CandidateKind> sampwiseKinds();
std::vector<CandidateKind> juceKinds();
std::vector<CandidateKind> soxrKinds();
} // namespace oversampling_bench
