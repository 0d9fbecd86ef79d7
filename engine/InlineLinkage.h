#pragma once

#include "lanes/InlineLinkage.h"

// The engine's headers keep their code per instruction set as the lane headers do.
#define ENGINE_INLINE_BEGIN LANES_INLINE_BEGIN
#define ENGINE_INLINE_END LANES_INLINE_END
