// Compiled with -mavx2 and without contraction: the detector front on its own row type. What this
// unit compiles from the engine's headers stays internal to it (engine/InlineLinkage.h).

#include "engine/DetectorFront.h"
#include "engine/QuadRow.h"

void advanceDetectorFramesAvx2(DetectorFront& front, const double* frames, lanes::Pair* logArguments,
                               std::uint32_t count) noexcept
{
    runDetectorFront<QuadRow>(front, frames, logArguments, count);
}
