// Text functions for console lines: fixed-width decimal and hexadecimal fields, dotted-decimal
// addresses, bounded appending and trimming, and the reverse conversions. No state, no hardware.
#pragma once

#include <cstdint>

#include "util/types.h"

void memclear(void* Buff, USHORT Size);
// Copies Size bytes, two at a time when both sides are at even addresses (every field of a frame
// is), byte by byte elsewhere. Inline, so that a copy of a known size becomes a few moves.
inline void memcopy(void* DestAdr, const void* SourAdr, USHORT Size)
{
    using AliasedHalf = std::uint16_t __attribute__((may_alias));
    auto* To = static_cast<UCHAR*>(DestAdr);
    const auto* From = static_cast<const UCHAR*>(SourAdr);
    ULONG Left = Size;  // a 32-bit count: no masking to 16 bits in the loops
    if (((reinterpret_cast<std::uintptr_t>(To) | reinterpret_cast<std::uintptr_t>(From)) & 1) == 0) {
        for (; Left >= 2; Left -= 2) {
            *reinterpret_cast<AliasedHalf*>(To) = *reinterpret_cast<const AliasedHalf*>(From);
            To += 2;
            From += 2;
        }
    }
    for (; Left != 0; --Left) {
        *To++ = *From++;
    }
}
UCHAR Cap(UCHAR Ch);
void StrCpy(UCHAR* DestStr, const UCHAR* SourStr);
USHORT StrLen(const UCHAR* Str);
// The bytes before the first zero byte of Str, at most Limit; reads none of Str beyond Limit.
USHORT BoundedStrLen(const UCHAR* Str, USHORT Limit);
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

