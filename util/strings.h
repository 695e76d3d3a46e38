// Text functions for console lines: fixed-width decimal and hexadecimal fields, dotted-decimal
// addresses, bounded appending and trimming, and the reverse conversions. No state, no hardware.
#pragma once

#include "util/types.h"

void memclear(void* Buff, USHORT Size);
void memcopy(void* DestAdr, const void* SourAdr, USHORT Size);
UCHAR Cap(UCHAR Ch);
void StrCpy(UCHAR* DestStr, const UCHAR* SourStr);
USHORT StrLen(const UCHAR* Str);
void StrDelete(UCHAR* String, USHORT ChPos, USHORT Lgt);
void StrNorm(UCHAR* String);
void StrExp(USHORT MaxSize, UCHAR* String);
void AppendCh(UCHAR* String, UCHAR AppCh);
void AppendStr(UCHAR* Str, const UCHAR* AppStr);
void Append(USHORT MaxSize, UCHAR* String, const UCHAR* SubStr);
UCHAR* BegOfString(UCHAR* String);
void WordToHexStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, USHORT CardV);
void WordToStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, USHORT Value);
void LongToStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value);
void LongToHexStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value);
// The decimal digits of Value without leading zeros and a terminating zero byte; returns the
// address of that zero byte.
UCHAR* DecimalToStr(UCHAR* Number, ULONG Value);
void IPToString(UCHAR* ConvBuff, ULONG IPAddress);
UCHAR Digit(UCHAR Character);
UCHAR StrToCard(const UCHAR* String, USHORT* Result);
UCHAR StrToLCard(const UCHAR* String, ULONG* Result);
UCHAR CompareString(const UCHAR* String1, const UCHAR* String2, USHORT Size);
UCHAR StrToIP(const UCHAR* IPString, ULONG* IPBinary);

