// Integer types and yes/no values shared by every module of the firmware.
#pragma once

#include <cstdint>

using UCHAR = std::uint8_t;
using SCHAR = std::int8_t;
using USHORT = std::uint16_t;
using SSHORT = std::int16_t;
using ULONG = std::uint32_t;
using SLONG = std::int32_t;

inline constexpr UCHAR TRUE = 1;
inline constexpr UCHAR FALSE = 0;
#define NIL nullptr

static_assert(sizeof(USHORT) == 2 && sizeof(ULONG) == 4, "the wire formats rely on these widths");
