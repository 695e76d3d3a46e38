// Text functions for console lines: fixed-width decimal and hexadecimal fields, dotted-decimal
// addresses, bounded appending and trimming, and the reverse conversions. No state, no hardware.
#pragma once

#include <cstdint>

#include "util/types.h"

void memclear(void* Buff, USHORT Size);
// Copies Size bytes, two at a time when both sides are at even addresses (every field of a frame
// is), byte by byte elsewhere. Inline, so that a copy of a known size becomes a few moves. Two
// pairs go in each step: a target that allows an unaligned 32-bit move makes one of them.
inline void memcopy(void* DestAdr, const void* SourAdr, USHORT Size)
{
#if defined(__x86_64__) || defined(__aarch64__)
    // These hosts move words at any address: a copy of a known size is a few such moves. An
    // empty copy may come with a null address, which the compiler's copy must not be given.
    if (Size != 0) {
        __builtin_memcpy(DestAdr, SourAdr, Size);
    }
#else
    using AliasedHalf = std::uint16_t __attribute__((may_alias));
    auto* To = static_cast<UCHAR*>(DestAdr);
    const auto* From = static_cast<const UCHAR*>(SourAdr);
    const UCHAR* const End = From + Size;
    if (((reinterpret_cast<std::uintptr_t>(To) | reinterpret_cast<std::uintptr_t>(From)) & 1) == 0) {
        const UCHAR* const StepsEnd = From + (Size & ~3U);
        for (; From != StepsEnd; To += 4, From += 4) {
            const auto* Halves = reinterpret_cast<const AliasedHalf*>(From);
            const std::uint16_t First = Halves[0];
            const std::uint16_t Second = Halves[1];
            auto* Into = reinterpret_cast<AliasedHalf*>(To);
            Into[0] = First;
            Into[1] = Second;
        }
        if (End - From >= 2) {
            *reinterpret_cast<AliasedHalf*>(To) = *reinterpret_cast<const AliasedHalf*>(From);
            To += 2;
            From += 2;
        }
    }
    while (From != End) {
        *To++ = *From++;
    }
#endif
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

