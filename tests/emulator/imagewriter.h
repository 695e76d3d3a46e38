// Board images written the way the linker lays them out (ELF32, little-endian ARM executable):
// program headers, their bytes, a section per segment, a symbol table. A test builds a sound
// image, spoils one thing in it and writes the file; the programs in it are armcode's.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/emulator/armcode.h"

namespace imagewriter {

using u32 = std::uint32_t;

inline constexpr std::uint16_t Undefined = 0;        // section index of an undefined symbol
inline constexpr std::uint16_t Absolute = 0xFFF1;    // and of an absolute one
inline constexpr std::uint8_t NoType = 0, Object = 1, Function = 2;

struct Segment {
    u32 RunAddress;
    u32 LoadAddress;
    std::vector<std::uint8_t> Bytes;  // what the file holds
    u32 MemorySize;                   // at least Bytes.size() in a sound image
};

struct Symbol {
    std::string Name;
    u32 Value;
    u32 Size;
    std::uint8_t Type;
    std::uint16_t Section;  // 1 + the index of its segment, or Undefined, or Absolute
};

struct Image {
    std::vector<Segment> Segments;
    std::vector<Symbol> Symbols;

    Symbol& Named(const std::string& Name)
    {
        for (Symbol& S : Symbols) {
            if (S.Name == Name) {
                return S;
            }
        }
        Symbols.push_back({Name, 0, 0, NoType, Undefined});
        return Symbols.back();
    }

    std::vector<std::uint8_t> File() const
    {
        std::vector<std::uint8_t> Out(52, 0);
        auto Put16 = [&Out](std::size_t At, u32 V) {
            Out[At] = static_cast<std::uint8_t>(V);
            Out[At + 1] = static_cast<std::uint8_t>(V >> 8);
        };
        auto Put32 = [&Put16](std::size_t At, u32 V) {
            Put16(At, V & 0xFFFF);
            Put16(At + 2, V >> 16);
        };
        auto Add32 = [&Out, &Put32](u32 V) {
            Out.resize(Out.size() + 4);
            Put32(Out.size() - 4, V);
        };
        const std::uint8_t Ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
        std::copy(std::begin(Ident), std::end(Ident), Out.begin());
        Put16(16, 2);   // executable
        Put16(18, 40);  // ARM
        Put32(20, 1);
        Put32(28, 52);
        Put16(40, 52);
        Put16(42, 32);
        Put16(44, static_cast<u32>(Segments.size()));
        Put16(46, 40);

        const std::size_t Headers = Out.size();
        Out.resize(Headers + 32 * Segments.size());
        std::vector<u32> Offsets;
        for (std::size_t i = 0; i < Segments.size(); ++i) {
            const Segment& S = Segments[i];
            Offsets.push_back(static_cast<u32>(Out.size()));
            const std::size_t At = Headers + 32 * i;
            Put32(At, 1);  // loadable
            Put32(At + 4, Offsets.back());
            Put32(At + 8, S.RunAddress);
            Put32(At + 12, S.LoadAddress);
            Put32(At + 16, static_cast<u32>(S.Bytes.size()));
            Put32(At + 20, S.MemorySize);
            Put32(At + 24, 7);
            Out.insert(Out.end(), S.Bytes.begin(), S.Bytes.end());
            while (Out.size() % 4 != 0) {
                Out.push_back(0);
            }
        }

        std::vector<std::uint8_t> Strings(1, 0);
        const u32 Table = static_cast<u32>(Out.size());
        Out.resize(Out.size() + 16);  // the null symbol
        for (const Symbol& S : Symbols) {
            Add32(static_cast<u32>(Strings.size()));
            Strings.insert(Strings.end(), S.Name.begin(), S.Name.end());
            Strings.push_back(0);
            Add32(S.Value);
            Add32(S.Size);
            Add32(S.Type | static_cast<u32>(S.Section) << 16);  // info, other, section index
        }
        const u32 TableSize = static_cast<u32>(Out.size()) - Table;
        const u32 StringTable = static_cast<u32>(Out.size());
        Out.insert(Out.end(), Strings.begin(), Strings.end());
        while (Out.size() % 4 != 0) {
            Out.push_back(0);
        }

        // Sections: the null one, one per segment, the symbols, their names.
        const u32 SectionHeaders = static_cast<u32>(Out.size());
        Put32(32, SectionHeaders);
        const std::size_t Count = Segments.size() + 3;
        Put16(48, static_cast<u32>(Count));
        Out.resize(Out.size() + 40 * Count);
        for (std::size_t i = 0; i < Segments.size(); ++i) {
            const std::size_t At = SectionHeaders + 40 * (i + 1);
            const Segment& S = Segments[i];
            Put32(At + 4, S.Bytes.empty() ? 8 : 1);  // no bits, or program bits
            Put32(At + 8, 3);                        // allocated, writable
            Put32(At + 12, S.RunAddress);
            Put32(At + 16, Offsets[i]);
            Put32(At + 20, S.Bytes.empty() ? S.MemorySize : static_cast<u32>(S.Bytes.size()));
        }
        const std::size_t Symtab = SectionHeaders + 40 * (Segments.size() + 1);
        Put32(Symtab + 4, 2);
        Put32(Symtab + 16, Table);
        Put32(Symtab + 20, TableSize);
        Put32(Symtab + 24, static_cast<u32>(Segments.size() + 2));
        Put32(Symtab + 36, 16);
        Put32(Symtab + 40 + 4, 3);
        Put32(Symtab + 40 + 16, StringTable);
        Put32(Symtab + 40 + 20, static_cast<u32>(Strings.size()));
        return Out;
    }

    void Write(const std::string& Path) const
    {
        const std::vector<std::uint8_t> Bytes = File();
        std::ofstream(Path, std::ios::binary)
            .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    }
};

inline constexpr u32 ResetAt = 0x40;
inline constexpr u32 DataAt = 0x40000000;
inline constexpr u32 RamEnd = 0x40008000;

// A sound image as the board's start-up code would leave it to the linker: the vectors (reset
// to ResetAt, every other one spinning, the word at 0x14 balancing their sum to 0), Program at
// ResetAt, 8 bytes of initialised data in RAM (the Ethernet address first) stored after the code
// in the flash, the stacks at the top of the RAM, and the symbols --mac and --stats look for.
inline Image Board(const armcode::Program& Reset)
{
    armcode::Program Vectors(0);
    Vectors.BranchTo(ResetAt);
    for (int i = 1; i < 8; ++i) {
        Vectors.Emit(armcode::BranchToSelf);
    }
    std::vector<u32> Words = Vectors.Finish();
    u32 Sum = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        Sum += i == 5 ? 0 : Words[i];
    }
    Words[5] = 0U - Sum;
    Words.resize(ResetAt / 4, armcode::Nop);
    for (u32 Word : Reset.Finish()) {
        Words.push_back(Word);
    }
    std::vector<std::uint8_t> Code;
    for (u32 Word : Words) {
        for (int Byte = 0; Byte < 4; ++Byte) {
            Code.push_back(static_cast<std::uint8_t>(Word >> (8 * Byte)));
        }
    }
    const u32 CodeSize = static_cast<u32>(Code.size());
    Image I;
    I.Segments.push_back({0, 0, Code, CodeSize});
    I.Segments.push_back({DataAt, CodeSize, {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D, 0, 0}, 8});
    I.Segments.push_back({RamEnd - 0x600, CodeSize + 8, {}, 0x600});
    I.Symbols = {
        {"MachineMACAddr", DataAt, 6, Object, 2}, {"Stack_Top", RamEnd, 0, NoType, 3},
        {"UND_Stack_Size", 0, 0, NoType, Absolute}, {"ABT_Stack_Size", 0, 0, NoType, Absolute},
        {"FIQ_Stack_Size", 0, 0, NoType, Absolute}, {"IRQ_Stack_Size", 0x100, 0, NoType, Absolute},
        {"SVC_Stack_Size", 0x100, 0, NoType, Absolute}, {"USR_Stack_Size", 0x400, 0, NoType, Absolute},
    };
    return I;
}

// A program that writes each value to its address, in order, and then spins.
inline armcode::Program Stores(const std::vector<std::pair<u32, u32>>& Writes)
{
    armcode::Program P(ResetAt);
    for (const auto& [Address, Value] : Writes) {
        P.Load(armcode::r0, Address);
        P.Load(armcode::r1, Value);
        P.Emit(armcode::Str(armcode::r1, armcode::r0));
    }
    P.Emit(armcode::BranchToSelf);
    return P;
}

}  // namespace imagewriter
