#pragma once

// The one choice of vector width for every run-time dispatched kernel of the project. The processor's
// features are read once when the program loads; each kernel asks here, per call, whether its
// four-lane form runs:
//   useQuads(), AVX2: lanes::logInPlace and lanes::expInPlace (lanes/BlockMathAvx2.cpp), the
//     detector front (engine/DetectorFrontAvx2.cpp), the gain pass (engine/LevelShapingAvx2.cpp) and
//     the minimum-phase half-band stages (sampwise/AllpassPairFilterAvx2.cpp), which compute the same
//     bits as their two-lane (SSE2) baseline;
//   useFusedQuads(), AVX2 with fused multiply-adds: the real FFT and the spectra's products of the
//     partitioned convolution (sampwise/fir/), chosen when a transform is made; they agree with the
//     baseline to rounding.
namespace vectorWidth
{
// Whether the four-lane AVX2 kernels run: the processor has AVX2 and the baseline is not forced.
bool useQuads() noexcept;
// Whether the four-lane kernels with fused multiply-adds run: the processor has AVX2 and FMA and the
// baseline is not forced.
bool useFusedQuads() noexcept;

// Forces the two-lane baseline on every kernel above (true) or returns to the processor's choice
// (false), so that tests can run both widths on the same input on one machine. Transforms made while
// the baseline is forced stay on it.
void forceBaseline(bool force) noexcept;
} // namespace vectorWidth
