#pragma once

#include "bench/oversampling_candidate.h"

#include <cstdint>

namespace oversampling_bench
{
struct Quality
{
    double imageRejectionDb;       // up-sampling: weakest image relative to its tone
    double aliasRejectionDb;       // down-sampling: strongest alias of a stop-band tone relative to the tone
    std::int64_t roundTripLatency; // base-rate samples from an impulse in to the peak of the response out
};

// Measures fresh instances of the kind at the given order; see the definition for the method.
Quality measureQuality(const CandidateKind& kind, std::uint32_t order);
} // namespace oversampling_bench
