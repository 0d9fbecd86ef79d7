#pragma once

// Counts the heap allocations made by one thread while it is marked. The test executable that
// includes allocation_counter.cpp replaces the global allocation functions; a module loaded at run
// time resolves its operator new and (outside sanitizer builds) malloc to them as well.

#include <cstddef>

namespace allocation_counter
{
// Allocations counted on threads that are inside a Scope.
std::size_t count() noexcept;

class Scope
{
public:
    Scope() noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};
} // namespace allocation_counter
