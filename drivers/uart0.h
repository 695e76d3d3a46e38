// The console: a byte stream out (and in). On the board it is UART0 with interrupt-driven
// rings; the host port and the tests stand in for these operations with byte streams of their own.
#pragma once

#include "util/types.h"

inline constexpr USHORT InpSerialBuffSize = 64;
inline constexpr USHORT OutSerialBuffSize = 128;

void UART0InitEnvir();
void UART0HardwInit(ULONG PeriphClk, UCHAR SerialMode, ULONG SerialSpeed);
void UART0Send(UCHAR Data);
void UART0SendString(const UCHAR* String);
ULONG UART0DataPresent();
UCHAR UART0GetData();
UCHAR UART0Working();
void UART0InputReset();
void UART0OutputReset();
void UART0DisableInterrupt();
void UART0EnableInterrupt();
void UART0IrqHandler();
