// UART0, the board's console: the console operations of sys/seams.h on interrupt-driven rings.
#pragma once

#include "sys/seams.h"
#include "util/types.h"

inline constexpr USHORT InpSerialBuffSize = 64;
inline constexpr USHORT OutSerialBuffSize = 128;

void UART0IrqHandler();
