#pragma once

// Which vector width the engine's run-time dispatched kernels use. The four-lane (AVX2) kernels
// compute the same bits as the two-lane (SSE2) baseline; they run only on processors with AVX2.
namespace vectorWidth
{
// Whether the four-lane kernels run: the processor has AVX2 and the baseline is not forced.
bool useQuads() noexcept;

// Forces the two-lane baseline (true) or returns to the processor's choice (false), so that tests
// can run both widths on the same input on one machine.
void forceBaseline(bool force) noexcept;
} // namespace vectorWidth
