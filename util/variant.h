// Which image this translation unit belongs to. The build defines VELMORA_TRACES to 1 for
// velmora (every console trace) and to 0 for quistel (no trace call sites). Call sites test
// TraceBuild with `if constexpr`, so both variants of the code compile in every build.
#pragma once

#ifndef VELMORA_TRACES
#error "VELMORA_TRACES must be defined by the build (1 for velmora, 0 for quistel)"
#endif

inline constexpr bool TraceBuild = VELMORA_TRACES != 0;
