#pragma once

#include "buffers/AlignedArray.h"
#include "sampwise/fir/RealFft.h"

#include <cstdint>
#include <span>

namespace sampwise::fir
{
// Convolution of a stream with a fixed kernel, one block of B samples at a time, by uniformly
// partitioned overlap-save: the kernel is cut into partitions of B taps, each transformed once at
// construction with a real FFT of 2B; every input block is transformed once and kept in a
// frequency-domain delay line, so a block costs one forward and one inverse transform plus one
// bin-by-bin product per partition, whatever the kernel's length. Every block does the same work.
// All memory is allocated at construction.
class PartitionedConvolution
{
public:
    static constexpr std::uint32_t kMaxPartitions = 64;

    // blockLength is a power of two, at least 8; the kernel is not empty and at most
    // kMaxPartitions blocks long.
    // The transforms and the spectra's products run on `instructions` (see RealFft).
    PartitionedConvolution(std::span<const double> kernel, std::uint32_t blockLength,
                           FftInstructions instructions = fastestFftInstructions());

    // Takes input block b (samples bB ... bB + B - 1 of the stream, 16-byte aligned) and writes
    // output samples bB ... bB + B - 1 of the causal convolution y[n] = sum_j kernel[j] x[n - j].
    void processBlock(const double* input, double* output) noexcept;

    // Forgets the stream: the next block is block 0 again, with silence before it.
    void clear() noexcept;

    std::uint32_t blockLength() const noexcept { return block; }
    std::uint32_t partitionCount() const noexcept { return partitions; }
    FftInstructions instructions() const noexcept { return fft.instructions(); }

private:
    std::uint32_t block;
    std::uint32_t partitions;
    std::uint32_t positions; // per spectrum: B split-complex positions (the FFT has 2B points)
    RealFft fft;
    AlignedArray kernelSpectra; // partition q: real parts at 2qB, imaginary parts at 2qB + B; scaled by 1 / 2B
    AlignedArray inputSpectra;  // the delay line, same layout, a ring of `partitions` spectra
    AlignedArray previousBlock; // the input block before the current one
    AlignedArray sumRe;
    AlignedArray sumIm;
    std::uint32_t newest = 0; // ring slot of the newest input spectrum
};
} // namespace sampwise::fir
