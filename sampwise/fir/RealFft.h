#pragma once

#include "buffers/AlignedArray.h"

#include <cstdint>

namespace sampwise::fir
{
// The discrete Fourier transform of a real signal of a power-of-two length N >= 16, in double
// precision, through a complex transform of length N / 2 on the even and odd samples.
//
// A fast convolution only multiplies spectra bin by bin, so the spectrum is left in the order the
// transform produces it: position p of the N / 2 split-complex positions holds bin binAt(p)
// (bit-reversed), and position 0 packs the two real bins, bin 0 in the real part and bin N / 2 in
// the imaginary part. Sorting the bins would cost a pass over memory that buys a convolution
// nothing. Tables are built at construction; transforms allocate nothing.
//
// The butterflies run on two-lane SSE2 vectors, or on four-lane AVX2 vectors with fused
// multiply-adds where vectorWidth::useFusedQuads() (lanes/VectorWidth.h) when the transform is made;
// the two agree to rounding. Both are the passes of sampwise/fir/FftPasses.h on their lane width.
enum class FftInstructions
{
    Sse2,
    Avx2Fma
};

// Avx2Fma where vectorWidth::useFusedQuads(), Sse2 otherwise.
FftInstructions fastestFftInstructions() noexcept;

struct FftTables;

class RealFft
{
public:
    // Avx2Fma falls back to Sse2 where the processor lacks it or the baseline is forced.
    explicit RealFft(std::uint32_t size, FftInstructions instructions = fastestFftInstructions());

    std::uint32_t size() const noexcept { return length; }
    std::uint32_t positionCount() const noexcept { return length / 2; }
    FftInstructions instructions() const noexcept { return instructionSet; }
    // The bin held at a position (for position 0: bin 0 in the real part, bin N / 2 in the imaginary).
    std::uint32_t binAt(std::uint32_t position) const noexcept;

    // X[k] = sum_n x[n] e^(-2 pi i k n / N). input holds N samples; re and im receive N / 2
    // positions each. All three are 16-byte aligned.
    void forward(const double* input, double* re, double* im) const noexcept;
    // The same for an input whose first N / 2 samples are at firstHalf and the rest at secondHalf.
    void forward(const double* firstHalf, const double* secondHalf, double* re, double* im) const noexcept;

    // The inverse of forward, unnormalised: N * x[n] for n from firstOutput (a multiple of 4) on,
    // written to output[n - firstOutput]. Overwrites re and im.
    void inverse(double* re, double* im, double* output, std::uint32_t firstOutput = 0) const noexcept;

private:
    FftTables tables() const noexcept;

    std::uint32_t length;
    FftInstructions instructionSet;
    std::uint32_t bits; // log2(N / 2)
    // e^(-i pi j / h) at index h + j, for every butterfly span h of the complex transform.
    AlignedArray twiddleRe;
    AlignedArray twiddleIm;
    AlignedArray tripleTwiddleRe; // e^(-3 i pi j / 2h) at index h + j, for the radix-4 passes
    AlignedArray tripleTwiddleIm;
    // e^(-2 pi i k / N) for the bin k held at each position, to split the complex transform into
    // the real signal's spectrum.
    AlignedArray splitRe;
    AlignedArray splitIm;
};
} // namespace sampwise::fir
