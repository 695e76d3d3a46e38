// Text functions for the console: fixed-width number fields, dotted-decimal addresses, bounded
// appending and trimming, and the reverse conversions. Plain loops over caller buffers only.
#include "util/strings.h"

#include <cstdint>

namespace {

constexpr UCHAR CnvTable[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
constexpr UCHAR Space = 0x20;
constexpr UCHAR FullStop = 0x2E;

constexpr USHORT WordMaxWidth = 7;
constexpr USHORT LongMaxWidth = 16;

// Value / 10 as a multiplication by the reciprocal, exact for every 32-bit value: no division
// per digit, and no library division on the board.
constexpr ULONG DivideBy10(ULONG Value)
{
    return static_cast<ULONG>((std::uint64_t{Value} * 0xCCCCCCCDu) >> 35);
}
static_assert(DivideBy10(0xFFFFFFFF) == 429496729 && DivideBy10(99) == 9 && DivideBy10(100) == 10);

// A right-aligned field of exactly ConvWidth characters holding the ConvWidth least significant
// digits of Value (at least one), the places before them EmptyCh; a field wider than the
// converter allows gives "!". One body serves all four converters.
template <bool Hex>
void NumberField(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value, USHORT MaxWidth)
{
    if (ConvWidth > MaxWidth) {
        Number[0] = '!';
        Number[1] = 0;
        return;
    }
    Number[ConvWidth] = 0;
    ULONG Pos = ConvWidth;
    while (Pos > 0) {
        --Pos;
        ULONG Digit;
        if constexpr (Hex) {
            Digit = Value & 0xF;
            Value >>= 4;
        } else {
            const ULONG Rest = DivideBy10(Value);
            Digit = Value - 10 * Rest;
            Value = Rest;
        }
        Number[Pos] = CnvTable[Digit];
        if (Value == 0) {
            break;
        }
    }
    while (Pos > 0) {
        Number[--Pos] = EmptyCh;
    }
}

}  // namespace

void memclear(void* Buff, USHORT Size)
{
    UCHAR* Byte = static_cast<UCHAR*>(Buff);
    for (ULONG i = 0; i < Size; ++i) {
        Byte[i] = 0;
    }
}

UCHAR Cap(UCHAR Ch)
{
    return (Ch >= 'a' && Ch <= 'z') ? static_cast<UCHAR>(Ch - 0x20) : Ch;
}

void StrCpy(UCHAR* DestStr, const UCHAR* SourStr)
{
    ULONG i = 0;
    while (SourStr[i] != 0) {
        DestStr[i] = SourStr[i];
        ++i;
    }
    DestStr[i] = 0;
}

USHORT StrLen(const UCHAR* Str)
{
    ULONG Len = 0;
    while (Str[Len] != 0) {
        ++Len;
    }
    return static_cast<USHORT>(Len);
}

USHORT BoundedStrLen(const UCHAR* Str, USHORT Limit)
{
    ULONG Length = 0;
    while (Length < Limit && Str[Length] != 0) {
        ++Length;
    }
    return static_cast<USHORT>(Length);
}

void StrDelete(UCHAR* String, USHORT ChPos, USHORT Lgt)
{
    USHORT To = ChPos;
    USHORT From = static_cast<USHORT>(ChPos + Lgt);
    while (String[From] != 0) {
        String[To++] = String[From++];
    }
    String[To] = 0;
}

void StrNorm(UCHAR* String)
{
    USHORT Leading = 0;
    while (String[Leading] == Space) {
        ++Leading;
    }
    if (Leading > 0) {
        StrDelete(String, 0, Leading);
    }
    USHORT Len = StrLen(String);
    // The first character is no space now, so the backward scan stops inside the string.
    while (Len > 0 && String[Len - 1] == Space) {
        String[--Len] = 0;
    }
}

void StrExp(USHORT MaxSize, UCHAR* String)
{
    USHORT Len = StrLen(String);
    if (Len + 1 >= MaxSize) {
        return;
    }
    while (Len + 1 < MaxSize) {
        String[Len++] = Space;
    }
    String[Len] = 0;
}

void AppendCh(UCHAR* String, UCHAR AppCh)
{
    const USHORT Len = StrLen(String);
    String[Len] = AppCh;
    String[Len + 1] = 0;
}

void AppendStr(UCHAR* Str, const UCHAR* AppStr)
{
    StrCpy(Str + StrLen(Str), AppStr);
}

void Append(USHORT MaxSize, UCHAR* String, const UCHAR* SubStr)
{
    USHORT Len = StrLen(String);
    if (Len >= MaxSize) {
        return;
    }
    USHORT i = 0;
    while (SubStr[i] != 0 && Len + 1 < MaxSize) {
        String[Len++] = SubStr[i++];
    }
    String[Len] = 0;
}

UCHAR* BegOfString(UCHAR* String)
{
    while (*String == Space) {
        ++String;
    }
    return String;
}

void WordToHexStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, USHORT CardV)
{
    NumberField<true>(Number, ConvWidth, EmptyCh, CardV, WordMaxWidth);
}

void WordToStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, USHORT Value)
{
    NumberField<false>(Number, ConvWidth, EmptyCh, Value, WordMaxWidth);
}

void LongToStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value)
{
    NumberField<false>(Number, ConvWidth, EmptyCh, Value, LongMaxWidth);
}

void LongToHexStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value)
{
    NumberField<true>(Number, ConvWidth, EmptyCh, Value, LongMaxWidth);
}

UCHAR* DecimalToStr(UCHAR* Number, ULONG Value)
{
    // Count the digits first, so that they can be written from the last one back.
    ULONG Digits = 1;
    for (ULONG Rest = Value; Rest >= 10; Rest = DivideBy10(Rest)) {
        ++Digits;
    }
    UCHAR* const End = Number + Digits;
    *End = 0;
    for (UCHAR* At = End; At != Number; Value = DivideBy10(Value)) {
        *--At = static_cast<UCHAR>('0' + (Value - 10 * DivideBy10(Value)));
    }
    return End;
}

void IPToString(UCHAR* ConvBuff, ULONG IPAddress)
{
    UCHAR* Out = ConvBuff;
    for (int Shift = 24; Shift > 0; Shift -= 8) {
        Out = DecimalToStr(Out, (IPAddress >> Shift) & 0xFF);
        *Out++ = FullStop;
    }
    DecimalToStr(Out, IPAddress & 0xFF);
}

UCHAR Digit(UCHAR Character)
{
    return (Character >= '0' && Character <= '9') ? TRUE : FALSE;
}

// Digits beyond the range wrap; nothing in the system relies on the outcome.
UCHAR StrToCard(const UCHAR* String, USHORT* Result)
{
    *Result = 0;
    USHORT Value = 0;
    for (; *String != 0; ++String) {
        if (!Digit(*String)) {
            return FALSE;
        }
        Value = static_cast<USHORT>(Value * 10 + (*String - '0'));
    }
    *Result = Value;
    return TRUE;
}

UCHAR StrToLCard(const UCHAR* String, ULONG* Result)
{
    *Result = 0;
    ULONG Value = 0;
    for (; *String != 0; ++String) {
        if (!Digit(*String)) {
            return FALSE;
        }
        Value = Value * 10 + static_cast<ULONG>(*String - '0');
    }
    *Result = Value;
    return TRUE;
}

UCHAR CompareString(const UCHAR* String1, const UCHAR* String2, USHORT Size)
{
    for (ULONG i = 0; i < Size; ++i) {
        if (String1[i] != String2[i]) {
            return FALSE;
        }
    }
    return TRUE;
}

UCHAR StrToIP(const UCHAR* IPString, ULONG* IPBinary)
{
    constexpr USHORT MaxPartChars = 7;
    ULONG IPAdr = 0;
    for (int Part = 0; Part < 4; ++Part) {
        UCHAR WorkNum[8] = {};
        USHORT Digits = 0;
        UCHAR Terminating = 0;
        for (USHORT Read = 0; Read < MaxPartChars; ++Read) {
            Terminating = *IPString++;
            if (!Digit(Terminating)) {
                break;
            }
            WorkNum[Digits++] = Terminating;
        }
        // Seven digits in a row leave a digit as the terminating character, and fail here.
        if (Terminating != (Part < 3 ? FullStop : 0)) {
            return FALSE;
        }
        // Up to six digits: converted in 32 bits, so a part such as 65536 cannot wrap into range.
        ULONG AdrPart = 0;
        StrToLCard(WorkNum, &AdrPart);
        if (AdrPart > 255) {
            return FALSE;
        }
        IPAdr = (IPAdr << 8) | AdrPart;
    }
    *IPBinary = IPAdr;
    return TRUE;
}
