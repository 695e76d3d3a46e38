// The value of a hexadecimal digit, for the command line and the debugger protocol.
#pragma once

namespace emu {

// 0..15 for a hexadecimal digit in either case, -1 for any other character.
constexpr int HexDigitValue(char Ch)
{
    if (Ch >= '0' && Ch <= '9') {
        return Ch - '0';
    }
    if (Ch >= 'a' && Ch <= 'f') {
        return Ch - 'a' + 10;
    }
    if (Ch >= 'A' && Ch <= 'F') {
        return Ch - 'A' + 10;
    }
    return -1;
}

}  // namespace emu
