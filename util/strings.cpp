// Placeholder definitions; each is replaced by the module's real code.
#include "util/strings.h"

void memclear(void* Buff, USHORT Size) {}
void memcopy(void* DestAdr, const void* SourAdr, USHORT Size) {}
UCHAR Cap(UCHAR Ch) { return {}; }
void StrCpy(UCHAR* DestStr, const UCHAR* SourStr) {}
USHORT StrLen(const UCHAR* Str) { return {}; }
void StrDelete(UCHAR* String, USHORT ChPos, USHORT Lgt) {}
void StrNorm(UCHAR* String) {}
void StrExp(USHORT MaxSize, UCHAR* String) {}
void AppendCh(UCHAR* String, UCHAR AppCh) {}
void AppendStr(UCHAR* Str, const UCHAR* AppStr) {}
void Append(USHORT MaxSize, UCHAR* String, const UCHAR* SubStr) {}
UCHAR* BegOfString(UCHAR* String) { return {}; }
void WordToHexStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, USHORT CardV) {}
void WordToStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, USHORT Value) {}
void LongToStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value) {}
void LongToHexStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value) {}
void IPToString(UCHAR* ConvBuff, ULONG IPAddress) {}
UCHAR Digit(UCHAR Character) { return {}; }
UCHAR StrToCard(const UCHAR* String, USHORT* Result) { return {}; }
UCHAR StrToLCard(const UCHAR* String, ULONG* Result) { return {}; }
UCHAR CompareString(const UCHAR* String1, const UCHAR* String2, USHORT Size) { return {}; }
UCHAR StrToIP(const UCHAR* IPString, ULONG* IPBinary) { return {}; }
