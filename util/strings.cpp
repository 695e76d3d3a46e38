// Text functions for the console: fixed-width number fields, dotted-decimal addresses, bounded
// appending and trimming, and the reverse conversions. Plain loops over caller buffers only.
#include "util/strings.h"

namespace {

constexpr UCHAR CnvTable[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
constexpr UCHAR Space = 0x20;
constexpr UCHAR FullStop = 0x2E;

constexpr USHORT WordMaxWidth = 7;
constexpr USHORT LongMaxWidth = 16;
constexpr USHORT LongBufferSize = 20;
static_assert(WordMaxWidth < LongMaxWidth && LongMaxWidth < LongBufferSize, "room for the terminator");

// A right-aligned field of exactly ConvWidth characters holding the ConvWidth least significant
// digits of Value; a field wider than the converter allows gives "!". One body serves all four
// converters, sized for the widest.
void NumberField(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value, ULONG Base, USHORT MaxWidth)
{
    if (ConvWidth > MaxWidth) {
        Number[0] = '!';
        Number[1] = 0;
        return;
    }
    // No caller asks for width 0; it gives the empty field rather than a digit before the buffer.
    if (ConvWidth == 0) {
        Number[0] = 0;
        return;
    }
    UCHAR LocalBuffer[LongBufferSize];
    for (USHORT Pos = 0; Pos < ConvWidth; ++Pos) {
        LocalBuffer[Pos] = EmptyCh;
    }
    LocalBuffer[ConvWidth] = 0;
    USHORT Pos = static_cast<USHORT>(ConvWidth - 1);
    for (;;) {
        LocalBuffer[Pos] = CnvTable[Value % Base];
        Value /= Base;
        if (Pos == 0 || Value == 0) {
            break;
        }
        --Pos;
    }
    for (USHORT i = 0; i <= ConvWidth; ++i) {
        Number[i] = LocalBuffer[i];
    }
}

}  // namespace

void memclear(void* Buff, USHORT Size)
{
    UCHAR* Byte = static_cast<UCHAR*>(Buff);
    for (USHORT i = 0; i < Size; ++i) {
        Byte[i] = 0;
    }
}

void memcopy(void* DestAdr, const void* SourAdr, USHORT Size)
{
    UCHAR* To = static_cast<UCHAR*>(DestAdr);
    const UCHAR* From = static_cast<const UCHAR*>(SourAdr);
    for (USHORT i = 0; i < Size; ++i) {
        To[i] = From[i];
    }
}

UCHAR Cap(UCHAR Ch)
{
    return (Ch >= 'a' && Ch <= 'z') ? static_cast<UCHAR>(Ch - 0x20) : Ch;
}

void StrCpy(UCHAR* DestStr, const UCHAR* SourStr)
{
    USHORT i = 0;
    while (SourStr[i] != 0) {
        DestStr[i] = SourStr[i];
        ++i;
    }
    DestStr[i] = 0;
}

USHORT StrLen(const UCHAR* Str)
{
    USHORT Len = 0;
    while (Str[Len] != 0) {
        ++Len;
    }
    return Len;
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
    NumberField(Number, ConvWidth, EmptyCh, CardV, 16, WordMaxWidth);
}

void WordToStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, USHORT Value)
{
    NumberField(Number, ConvWidth, EmptyCh, Value, 10, WordMaxWidth);
}

void LongToStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value)
{
    NumberField(Number, ConvWidth, EmptyCh, Value, 10, LongMaxWidth);
}

void LongToHexStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value)
{
    NumberField(Number, ConvWidth, EmptyCh, Value, 16, LongMaxWidth);
}

void IPToString(UCHAR* ConvBuff, ULONG IPAddress)
{
    ConvBuff[0] = 0;
    for (int Octet = 0; Octet < 4; ++Octet) {
        UCHAR CnvPart[6];
        const USHORT Value = static_cast<USHORT>((IPAddress >> (24 - 8 * Octet)) & 0xFF);
        WordToStr(CnvPart, 3, Space, Value);
        AppendStr(ConvBuff, BegOfString(CnvPart));
        if (Octet < 3) {
            AppendCh(ConvBuff, FullStop);
        }
    }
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
    for (USHORT i = 0; i < Size; ++i) {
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
