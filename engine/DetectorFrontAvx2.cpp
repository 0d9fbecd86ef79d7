// Compiled with -mavx2 -mfma (contraction stays off: only the follower's stage steps are fused, and
// explicitly): the detector front on its fused row type. What this unit compiles from the engine's
// headers stays internal to it (engine/InlineLinkage.h).

#include "engine/DetectorFront.h"
#include "engine/QuadRow.h"

void advanceDetectorFramesAvx2(DetectorFront& front, const double* frames, lanes::Pair* logArguments,
                               std::uint32_t count) noexcept
{
    runDetectorFront<FusedQuadRow>(front, frames, logArguments, count);
}
