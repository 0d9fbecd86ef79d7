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

    // Output block b = sum over partitions q of input spectrum b - q times kernel spectrum q; each
    // pair of positions keeps its sums in registers across the partitions.
    const double* kernels = kernelSpectra.get();
    const double* inputs = inputSpectra.get();
    for (std::uint32_t p = 0; p < positions; p += 2)
    {
        __m128d accRe = _mm_setzero_pd();
        __m128d accIm = _mm_setzero_pd();
        std::uint32_t slot = newest;
        for (std::uint32_t q = 0; q < partitions; ++q)
        {
            const double* x = inputs + slot * spectrumSize + p;
            const double* h = kernels + q * spectrumSize + p;
            const __m128d xr = _mm_load_pd(x), xi = _mm_load_pd(x + positions);
            const __m128d hr = _mm_load_pd(h), hi = _mm_load_pd(h + positions);
            accRe = _mm_add_pd(accRe, _mm_sub_pd(_mm_mul_pd(xr, hr), _mm_mul_pd(xi, hi)));
            accIm = _mm_add_pd(accIm, _mm_add_pd(_mm_mul_pd(xr, hi), _mm_mul_pd(xi, hr)));
            slot = slot == 0 ? partitions - 1 : slot - 1;
        }
        _mm_store_pd(sumRe.get() + p, accRe);
        _mm_store_pd(sumIm.get() + p, accIm);
    }
    // Position 0 holds the two real bins, which multiply separately.
    double dc = 0.0;
    double nyquist = 0.0;
    for (std::uint32_t q = 0, slot = newest; q < partitions; ++q, slot = slot == 0 ? partitions - 1 : slot - 1)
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
