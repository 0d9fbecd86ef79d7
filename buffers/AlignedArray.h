#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// Owned, zero-filled arrays on a 64-byte (cache line) boundary, so that every channel and every
// pair array can be loaded with aligned SSE2 instructions. Allocation failure throws std::bad_alloc.
inline constexpr std::size_t kBufferAlignment = 64;

struct AlignedDeleter
{
    void operator()(double* p) const noexcept
    {
        void* raw;
        std::memcpy(&raw, reinterpret_cast<char*>(p) - sizeof(void*), sizeof(void*));
        std::free(raw);
    }
};

using AlignedArray = std::unique_ptr<double[], AlignedDeleter>;

// Zeroed by calloc, which leaves the fresh pages of a large array untouched (the kernel zeroes each
// on its first use), so making a large buffer costs no page faults until it is used.
inline AlignedArray makeAlignedArray(std::size_t count)
{
    if (count == 0)
        return {};
    void* raw = std::calloc(1, count * sizeof(double) + kBufferAlignment + sizeof(void*));
    if (raw == nullptr)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    auto* p = reinterpret_cast<char*>((start + kBufferAlignment - 1) & ~(kBufferAlignment - 1));
    std::memcpy(p - sizeof(void*), &raw, sizeof(void*));
    return AlignedArray(reinterpret_cast<double*>(p));
}
