#pragma once

#include <cstddef>
#include <memory>
#include <new>

// Owned, zero-filled arrays on a 64-byte (cache line) boundary, so that every channel and every
// pair array can be loaded with aligned SSE2 instructions. Allocation failure throws std::bad_alloc.
inline constexpr std::size_t kBufferAlignment = 64;

struct AlignedDeleter
{
    void operator()(double* p) const noexcept { ::operator delete[](p, std::align_val_t{kBufferAlignment}); }
};

using AlignedArray = std::unique_ptr<double[], AlignedDeleter>;

inline AlignedArray makeAlignedArray(std::size_t count)
{
    if (count == 0)
        return {};
    auto* p = static_cast<double*>(::operator new[](count * sizeof(double), std::align_val_t{kBufferAlignment}));
    std::uninitialized_fill_n(p, count, 0.0);
    return AlignedArray(p);
}
