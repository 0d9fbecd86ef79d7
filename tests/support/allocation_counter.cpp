/*
 * Replaces the global allocation functions so that a test can count what a marked thread
 * allocates. A Scope raises a per-thread depth, and each counted entry point calls note(), which
 * adds to one process-wide total while that depth is above zero. Without a sanitizer the malloc
 * family counts and hands the work to glibc; with one, malloc is left alone and operator new
 * counts instead.
 */
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DRALVENOR_SANITIZER_OWNS_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, Clang through __has_feature above; either way
// the malloc replacements are left out.
#define DRALVENOR_SANITIZER_OWNS_MALLOC 1
#endif

namespace
{
std::atomic<std::size_t> counted{0};
thread_local int scopeDepth = 0;

void note() noexcept
{
    // Runs inside malloc, so it must not allocate itself. Relaxed order is enough for a bare tally
    // that guards no other data.
    if (scopeDepth > 0)
        counted.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

namespace allocation_counter
{
// The total is not reset, so a caller compares the values before and after.
std::size_t count() noexcept { return counted.load(); }
// Scopes nest, and counting stops when the outermost ends. The depth is thread-local, so a Scope
// must end on the thread that began it.
Scope::Scope() noexcept { ++scopeDepth; }
Scope::~Scope() { --scopeDepth; }
} // namespace allocation_counter

#ifndef DRALVENOR_SANITIZER_OWNS_MALLOC
// JUCE's buffers allocate with malloc, so malloc itself is counted; glibc's own entry points do the work.
extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);

    void* malloc(std::size_t size)
    {
        note();
        return __libc_malloc(size);
    }
    void* calloc(std::size_t count, std::size_t size)
    {
        note();
        return __libc_calloc(count, size);
    }
    void* realloc(void* p, std::size_t size)
    {
        // Each call counts as one, also when the block shrinks or stays in place.
        note();
        return __libc_realloc(p, size);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        note();
        return __libc_memalign(alignment, size);
    }
    int posix_memalign(void** result, std::size_t alignment, std::size_t size)
    {
        note();
        *result = __libc_memalign(alignment, size);
        return *result == nullptr ? ENOMEM : 0;
    }
}
// allocate() gets its memory from the malloc or aligned_alloc above, so a note here would count
// each new twice.
#define DRALVENOR_NOTE_NEW() ((void) 0) // counted by malloc
#else
// The sanitizer runtime keeps malloc; operator new, which the module's C++ code uses, is counted.
#define DRALVENOR_NOTE_NEW() note()
#endif

namespace
{
void* allocate(std::size_t size, std::size_t alignment)
{
    DRALVENOR_NOTE_NEW();
    if (size == 0)
        size = 1;
    // An alignment of 0 stands for an ordinary new and takes malloc. Otherwise the size is rounded
    // up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64 become 163 / 64
    // * 64 = 128.
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* allocateNoThrow(std::size_t size, std::size_t alignment) noexcept
{
    try
    {
        return allocate(size, alignment);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
} // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size, 0); }
// Both ways allocate() gets memory end in free(), so every form of delete can ignore size and
// alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
