#pragma once

// Where the code of the lane headers (and of the engine's, engine/InlineLinkage.h) lives. Every unit
// compiles the inline functions, templates, constants and lane-traits types it uses with its own
// instruction set, and the linker keeps one copy of each external one for the whole program: a copy
// from a unit compiled with VEX encoding (the *Avx2.cpp units) would hand AVX2 instructions to the
// SSE2 callers. Such a unit therefore gets all of it in an anonymous namespace, so that whatever it
// emits, inlined or not, at any optimisation level, stays internal to it; the other units share one
// copy as before.
//
// Every such header puts everything but its shared types and the declarations of what a .cpp file
// defines between LANES_INLINE_BEGIN and LANES_INLINE_END. The shared types (the states and the
// arguments of the entry points, which must be one type in every unit) have no inline member
// functions; only the implicit constructors of those with default member initialisers remain, and
// the AVX2 units take states by reference instead of making them. tests/lanes/avx2_symbols.cmake checks
// the AVX2 units, optimised and not.
#ifdef __AVX__
#define LANES_INLINE_BEGIN                                                                                             \
    namespace                                                                                                          \
    {
#define LANES_INLINE_END }
#else
#define LANES_INLINE_BEGIN
#define LANES_INLINE_END
#endif
