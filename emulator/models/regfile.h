// Plain read/write registers with reset value 0: the blocks whose registers only hold what the
// firmware writes (pin connect block, external memory controller). Only the offsets given exist;
// any other access is reported as unmodelled.
#pragma once

#include <initializer_list>
#include <map>
#include <vector>

#include "emulator/models/bus.h"

namespace model {

class RegisterFile : public Device {
public:
    struct Span {
        u32 First;  // offset of the first register
        u32 Count;  // registers, 4 bytes apart
    };
    explicit RegisterFile(std::initializer_list<Span> Registers) : Spans(Registers) {}

    u32 Read32(u32 Offset) override
    {
        if (!Holds(Offset)) {
            Unmodelled();
            return 0;
        }
        return Values[Offset];
    }
    void Write32(u32 Offset, u32 Value) override
    {
        if (!Holds(Offset)) {
            Unmodelled();
            return;
        }
        Values[Offset] = Value;
    }
    u32& At(u32 Offset) { return Values[Offset]; }

private:
    bool Holds(u32 Offset) const
    {
        for (const Span& S : Spans) {
            if (Offset >= S.First && Offset < S.First + 4 * S.Count && (Offset - S.First) % 4 == 0) {
                return true;
            }
        }
        return false;
    }
    std::vector<Span> Spans;
    std::map<u32, u32> Values;
};

}  // namespace model
