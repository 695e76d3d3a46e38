// Plain read/write registers with reset values: the parts of a block that only hold what the
// driver writes (pin connect block, external memory controller).
#pragma once

#include <map>

#include "tests/models/bus.h"

namespace model {

class RegisterFile : public Device {
public:
    u32 Read32(u32 Offset) override { return Values[Offset]; }
    void Write32(u32 Offset, u32 Value) override { Values[Offset] = Value; }
    u32& At(u32 Offset) { return Values[Offset]; }

private:
    std::map<u32, u32> Values;
};

}  // namespace model
