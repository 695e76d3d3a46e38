// Byte helpers of the tests: a frame or message as a byte vector, addresses as values,
// big-endian fields appended, read and overwritten, byte runs joined, and a hexadecimal dump for
// failure messages. The one set of them; every test, the fuzz harness and the benchmark use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "util/types.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;
using MAC = std::array<std::uint8_t, 6>;

// An IPv4 address as the stack holds it: the first octet in the most significant byte.
constexpr ULONG IP(unsigned A, unsigned B, unsigned C, unsigned D)
{
    return (A << 24) | (B << 16) | (C << 8) | D;
}

inline void Put16(Bytes& Out, std::uint16_t Value)
{
    Out.push_back(static_cast<std::uint8_t>(Value >> 8));
    Out.push_back(static_cast<std::uint8_t>(Value));
}

inline void Put32(Bytes& Out, ULONG Value)
{
    Put16(Out, static_cast<std::uint16_t>(Value >> 16));
    Put16(Out, static_cast<std::uint16_t>(Value));
}

inline void PutMAC(Bytes& Out, const MAC& Address) { Out.insert(Out.end(), Address.begin(), Address.end()); }

inline std::uint16_t Get16(const Bytes& In, std::size_t Offset)
{
    return static_cast<std::uint16_t>((In[Offset] << 8) | In[Offset + 1]);
}

inline ULONG Get32(const Bytes& In, std::size_t Offset)
{
    return (ULONG{Get16(In, Offset)} << 16) | Get16(In, Offset + 2);
}

// Overwrite a 16- or 32-bit field; a field that does not lie wholly inside Out is left unwritten,
// so that a test may lie about the fields of a frame it has cut short.
inline void Store16(Bytes& Out, std::size_t Offset, std::uint16_t Value)
{
    if (Offset + 1 < Out.size()) {
        Out[Offset] = static_cast<std::uint8_t>(Value >> 8);
        Out[Offset + 1] = static_cast<std::uint8_t>(Value);
    }
}

inline void Store32(Bytes& Out, std::size_t Offset, ULONG Value)
{
    if (Offset + 3 < Out.size()) {
        Store16(Out, Offset, static_cast<std::uint16_t>(Value >> 16));
        Store16(Out, Offset + 2, static_cast<std::uint16_t>(Value));
    }
}

inline Bytes Cat(std::initializer_list<Bytes> Parts)
{
    Bytes Out;
    for (const Bytes& Part : Parts) {
        Out.insert(Out.end(), Part.begin(), Part.end());
    }
    return Out;
}

// The characters of a text, without its terminating zero.
inline Bytes Text(const char* Chars) { return Bytes(Chars, Chars + std::char_traits<char>::length(Chars)); }

// Bytes written as a run of hexadecimal digit pairs, as a capture shows them.
inline Bytes FromHex(const char* Digits)
{
    const auto Nibble = [](char Ch) {
        return static_cast<std::uint8_t>(Ch <= '9' ? Ch - '0' : (Ch | 0x20) - 'a' + 10);
    };
    Bytes Out;
    for (; Digits[0] != 0 && Digits[1] != 0; Digits += 2) {
        Out.push_back(static_cast<std::uint8_t>((Nibble(Digits[0]) << 4) | Nibble(Digits[1])));
    }
    return Out;
}

// Sixteen bytes a line, in upper-case hexadecimal.
inline std::string Hex(const Bytes& Data)
{
    std::string Out;
    char Byte[4];
    for (std::size_t i = 0; i < Data.size(); ++i) {
        std::snprintf(Byte, sizeof Byte, "%02X", Data[i]);
        Out += Byte;
        Out += (i % 16 == 15) ? '\n' : ' ';
    }
    return Out;
}

}  // namespace testsupport
