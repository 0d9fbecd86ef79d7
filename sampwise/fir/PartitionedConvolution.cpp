#include "sampwise/fir/PartitionedConvolution.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace sampwise::fir
{
namespace
{
std::uint32_t checkedBlockLength(std::span<const double> kernel, std::uint32_t blockLength)
{
    if (blockLength < 8 || !std::has_single_bit(blockLength) || kernel.empty()
        || kernel.size() > std::size_t{blockLength} * PartitionedConvolution::kMaxPartitions)
        throw std::invalid_argument(
            "partitioned convolution needs a power-of-two block of at least 8 and a kernel of at most 64 blocks");
    return blockLength;
}

// The spectra's product summed over the partitions, for positions 0 ... positions - 1 (position 0
// is overwritten afterwards): input spectrum slots[q] times kernel spectrum q, the partitions in
// order, each pair of positions summed in registers and stored once.
struct SpectrumSum
{
    const double* inputs;
    const double* kernels;
    const std::uint32_t* slots;
    std::uint32_t partitions;
    std::uint32_t positions;
    double* re;
    double* im;
};

void sumProducts(const SpectrumSum& sum) noexcept
{
    const std::size_t spectrumSize = 2 * std::size_t{sum.positions};
    const auto product = [&](std::uint32_t q, std::uint32_t p, __m128d& re, __m128d& im) {
        const double* xr = sum.inputs + sum.slots[q] * spectrumSize + p;
        const double* hr = sum.kernels + q * spectrumSize + p;
        const __m128d ar = _mm_load_pd(xr), ai = _mm_load_pd(xr + sum.positions);
        const __m128d br = _mm_load_pd(hr), bi = _mm_load_pd(hr + sum.positions);
        re = _mm_sub_pd(_mm_mul_pd(ar, br), _mm_mul_pd(ai, bi));
        im = _mm_add_pd(_mm_mul_pd(ar, bi), _mm_mul_pd(ai, br));
    };
    for (std::uint32_t p = 0; p < sum.positions; p += 2)
    {
        __m128d re, im;
        product(0, p, re, im);
        for (std::uint32_t q = 1; q < sum.partitions; ++q)
        {
            __m128d termRe, termIm;
            product(q, p, termRe, termIm);
            re = _mm_add_pd(termRe, re);
            im = _mm_add_pd(termIm, im);
        }
        _mm_store_pd(sum.re + p, re);
        _mm_store_pd(sum.im + p, im);
    }
}

// sumProducts on four-lane vectors with fused multiply-adds, eight positions at a time (positions
// is a power of two, at least 8). The four products of each complex product accumulate apart, so
// that eight chains of fused multiply-adds run side by side instead of waiting on each other.
__attribute__((target("avx2,fma"))) void sumProductsWide(const SpectrumSum& sum) noexcept
{
    const std::size_t spectrumSize = 2 * std::size_t{sum.positions};
    for (std::uint32_t p = 0; p < sum.positions; p += 8)
    {
        __m256d rr[2], ii[2], ri[2], ir[2];
        for (int g = 0; g < 2; ++g)
            rr[g] = ii[g] = ri[g] = ir[g] = _mm256_setzero_pd();
        for (std::uint32_t q = 0; q < sum.partitions; ++q)
        {
            const double* xr = sum.inputs + sum.slots[q] * spectrumSize + p;
            const double* hr = sum.kernels + q * spectrumSize + p;
            for (int g = 0; g < 2; ++g)
            {
                const __m256d ar = _mm256_load_pd(xr + 4 * g), ai = _mm256_load_pd(xr + sum.positions + 4 * g);
                const __m256d br = _mm256_load_pd(hr + 4 * g), bi = _mm256_load_pd(hr + sum.positions + 4 * g);
                rr[g] = _mm256_fmadd_pd(ar, br, rr[g]);
                ii[g] = _mm256_fmadd_pd(ai, bi, ii[g]);
                ri[g] = _mm256_fmadd_pd(ar, bi, ri[g]);
                ir[g] = _mm256_fmadd_pd(ai, br, ir[g]);
            }
        }
        for (int g = 0; g < 2; ++g)
        {
            _mm256_store_pd(sum.re + p + 4 * g, _mm256_sub_pd(rr[g], ii[g]));
            _mm256_store_pd(sum.im + p + 4 * g, _mm256_add_pd(ri[g], ir[g]));
        }
    }
}
} // namespace

PartitionedConvolution::PartitionedConvolution(std::span<const double> kernel, std::uint32_t blockLength,
                                               FftInstructions instructions)
    : block(checkedBlockLength(kernel, blockLength)),
      partitions(static_cast<std::uint32_t>((kernel.size() + blockLength - 1) / blockLength)), positions(blockLength),
      fft(2 * blockLength, instructions)
{
    const std::size_t spectrumSize = 2 * std::size_t{positions};
    kernelSpectra = makeAlignedArray(partitions * spectrumSize);
    inputSpectra = makeAlignedArray(partitions * spectrumSize);
    previousBlock = makeAlignedArray(block);
    sumRe = makeAlignedArray(positions);
    sumIm = makeAlignedArray(positions);

    // The inverse transform is unnormalised; its factor 2B is taken out of the kernel once.
    const double scale = 1.0 / (2.0 * block);
    const AlignedArray partition = makeAlignedArray(2 * std::size_t{block});
    for (std::uint32_t q = 0; q < partitions; ++q)
    {
        std::fill_n(partition.get(), 2 * block, 0.0);
        const std::size_t first = std::size_t{q} * block;
        const std::size_t taps = std::min<std::size_t>(block, kernel.size() - first);
        for (std::size_t j = 0; j < taps; ++j)
            partition[j] = scale * kernel[first + j];
        double* spectrum = kernelSpectra.get() + q * spectrumSize;
        fft.forward(partition.get(), spectrum, spectrum + positions);
    }
    clear();
}

void PartitionedConvolution::clear() noexcept
{
    std::fill_n(previousBlock.get(), block, 0.0);
    std::fill_n(inputSpectra.get(), std::size_t{partitions} * 2 * positions, 0.0);
    newest = 0;
}

void PartitionedConvolution::processBlock(const double* input, double* output) noexcept
{
    const std::size_t spectrumSize = 2 * std::size_t{positions};
    newest = newest + 1 == partitions ? 0 : newest + 1;
    double* newestSpectrum = inputSpectra.get() + newest * spectrumSize;
    fft.forward(previousBlock.get(), input, newestSpectrum, newestSpectrum + positions);
    std::copy_n(input, block, previousBlock.get());

    // Output block b = sum over partitions q of input spectrum b - q times kernel spectrum q.
    const double* kernels = kernelSpectra.get();
    const double* inputs = inputSpectra.get();
    double* accRe = sumRe.get();
    double* accIm = sumIm.get();
    std::uint32_t slots[kMaxPartitions];
    for (std::uint32_t q = 0, slot = newest; q < partitions; ++q, slot = slot == 0 ? partitions - 1 : slot - 1)
        slots[q] = slot;
    const SpectrumSum sum{inputs, kernels, slots, partitions, positions, accRe, accIm};
    if (fft.instructions() == FftInstructions::Avx2Fma)
        sumProductsWide(sum);
    else
        sumProducts(sum);
    // Position 0 holds the two real bins, which multiply separately.
    double dc = 0.0;
    double nyquist = 0.0;
    for (std::uint32_t q = 0; q < partitions; ++q)
    {
        const double* x = inputs + slots[q] * spectrumSize;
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
