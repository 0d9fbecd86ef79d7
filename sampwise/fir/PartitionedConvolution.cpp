#include "sampwise/fir/PartitionedConvolution.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace sampwise::fir
{
namespace
{
std::uint32_t checkedBlockLength(std::span<const double> kernel, std::uint32_t blockLength)
{
    if (blockLength < 8 || !std::has_single_bit(blockLength) || kernel.empty())
        throw std::invalid_argument("partitioned convolution needs a power-of-two block of at least 8 and a kernel");
    return blockLength;
}
} // namespace

PartitionedConvolution::PartitionedConvolution(std::span<const double> kernel, std::uint32_t blockLength)
    : block(checkedBlockLength(kernel, blockLength)),
      partitions(static_cast<std::uint32_t>((kernel.size() + blockLength - 1) / blockLength)), positions(blockLength),
      fft(2 * blockLength)
{
    const std::size_t spectrumSize = 2 * std::size_t{positions};
    kernelSpectra = makeAlignedArray(partitions * spectrumSize);
    inputSpectra = makeAlignedArray(partitions * spectrumSize);
    segment = makeAlignedArray(2 * std::size_t{block});
    sumRe = makeAlignedArray(positions);
    sumIm = makeAlignedArray(positions);

    // The inverse transform is unnormalised; its factor 2B is taken out of the kernel once.
    const double scale = 1.0 / (2.0 * block);
    for (std::uint32_t q = 0; q < partitions; ++q)
    {
        std::fill_n(segment.get(), 2 * block, 0.0);
        const std::size_t first = std::size_t{q} * block;
        const std::size_t taps = std::min<std::size_t>(block, kernel.size() - first);
        for (std::size_t j = 0; j < taps; ++j)
            segment[j] = scale * kernel[first + j];
        double* spectrum = kernelSpectra.get() + q * spectrumSize;
        fft.forward(segment.get(), spectrum, spectrum + positions);
    }
    clear();
}

void PartitionedConvolution::clear() noexcept
{
    std::fill_n(segment.get(), 2 * block, 0.0);
    std::fill_n(inputSpectra.get(), std::size_t{partitions} * 2 * positions, 0.0);
    newest = 0;
}

void PartitionedConvolution::processBlock(const double* input, double* output) noexcept
{
    const std::size_t spectrumSize = 2 * std::size_t{positions};
    std::copy_n(segment.get() + block, block, segment.get());
    std::copy_n(input, block, segment.get() + block);
    newest = newest + 1 == partitions ? 0 : newest + 1;
    double* newestSpectrum = inputSpectra.get() + newest * spectrumSize;
    fft.forward(segment.get(), newestSpectrum, newestSpectrum + positions);

    // Output block b = sum over partitions q of input spectrum b - q times kernel spectrum q,
    // accumulated partition by partition in streaming passes over the positions.
    const double* kernels = kernelSpectra.get();
    const double* inputs = inputSpectra.get();
    double* accRe = sumRe.get();
    double* accIm = sumIm.get();
    // Input spectrum b - q is q slots before the newest in the ring.
    const auto older = [this](std::uint32_t ringSlot) { return ringSlot == 0 ? partitions - 1 : ringSlot - 1; };
    for (std::uint32_t q = 0, slot = newest; q < partitions; ++q, slot = older(slot))
    {
        const double* xr = inputs + slot * spectrumSize;
        const double* xi = xr + positions;
        const double* hr = kernels + q * spectrumSize;
        const double* hi = hr + positions;
        const bool first = q == 0;
        for (std::uint32_t p = 0; p < positions; p += 2)
        {
            const __m128d ar = _mm_load_pd(xr + p), ai = _mm_load_pd(xi + p);
            const __m128d br = _mm_load_pd(hr + p), bi = _mm_load_pd(hi + p);
            __m128d re = _mm_sub_pd(_mm_mul_pd(ar, br), _mm_mul_pd(ai, bi));
            __m128d im = _mm_add_pd(_mm_mul_pd(ar, bi), _mm_mul_pd(ai, br));
            if (!first)
            {
                re = _mm_add_pd(re, _mm_load_pd(accRe + p));
                im = _mm_add_pd(im, _mm_load_pd(accIm + p));
            }
            _mm_store_pd(accRe + p, re);
            _mm_store_pd(accIm + p, im);
        }
    }
    // Position 0 holds the two real bins, which multiply separately.
    double dc = 0.0;
    double nyquist = 0.0;
    for (std::uint32_t q = 0, slot = newest; q < partitions; ++q, slot = older(slot))
    {
        const double* x = inputs + slot * spectrumSize;
        const double* h = kernels + q * spectrumSize;
        dc += x[0] * h[0];
        nyquist += x[positions] * h[positions];
    }
    sumRe[0] = dc;
    sumIm[0] = nyquist;
    // Of the circular convolution of the two blocks, the second half is the linear one.
    fft.inverse(sumRe.get(), sumIm.get(), output, block);
}
} // namespace sampwise::fir
