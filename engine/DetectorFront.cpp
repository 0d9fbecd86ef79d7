/*
 * Picks the row width once per call, so the passes over the frames never branch on the processor's
 * abilities.
 */
#include "engine/DetectorFront.h"

#include "lanes/VectorWidth.h"

void advanceDetectorFrames(DetectorFront& front, const double* frames, lanes::Pair* logArguments,
                           std::uint32_t count) noexcept
{
    if (vectorWidth::useQuads())
        advanceDetectorFramesAvx2(front, frames, logArguments, count);
    else
        runDetectorFront<PairRow>(front, frames, logArguments, count);
}
