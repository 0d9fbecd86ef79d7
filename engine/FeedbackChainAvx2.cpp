// Compiled with -mavx2 and without contraction: the feedback loop with the follower on its four-lane
// row type. What this unit compiles from the engine's headers stays internal to it
// (engine/InlineLinkage.h).

#include "engine/FeedbackChain.h"
#include "engine/QuadRow.h"

void runFeedbackFramesAvx2(DetectorFront& front, LevelShaping& shaping, FeedbackCarry& carry,
                           const PreparedCurve& prepared, const FeedbackCurve& curve, double* frames,
                           std::uint32_t numFrames) noexcept
{
    FeedbackCurveRun exponent{prepared, curve};
    runFeedbackBlock<QuadRow>(front, shaping, carry, exponent, frames, numFrames);
}
