// Where an image spends its instructions and cycles: every translated block the core enters is
// counted with the instructions of it that ran, and every call (a BL, or `mov lr, pc` before a
// branch through a register or a load into the PC) with its inclusive cost until the core comes
// back to its return address. At the end the counts are charged to the image's functions (its
// symbols) and source lines (its DWARF line table, read with Debian's libdw) and written in
// callgrind's format, which callgrind_annotate and KCachegrind read.
//
// What is inexact: a block's instructions are those the machine counted between its entry and
// the next block's (exact as long as Instructions() is); an interrupt taken inside a call is
// charged to that call's inclusive cost, as nothing on the shadow stack marks it; Thumb code is
// walked 2 bytes an instruction (a BL pair as two) and its calls are not seen (the images are ARM
// code).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "emulator/machine.h"

namespace emu {

// The weight of an executed instruction, given its address and its word (0 where it cannot be
// read), in the share of its block's cycles that the profile gives its line: a block's cycles are
// what the machine counted while it ran (CpuCycles()), split over its instructions in proportion
// to this: the cycles its class costs with its condition passed (cycles::Decode), without the
// flash's waits, which the block's total holds.
inline u64 CyclesOf(u32 /*Address*/, u32 Instruction, bool Thumb)
{
    const cycles::Shape S = cycles::Decode(Instruction, Thumb);
    return u64{S.Seq} + S.NonSeq + S.Internal;
}

// What the image says about its code: functions, ARM, Thumb and data regions, source lines.
struct CodeMap {
    struct Function {
        u32 Start = 0;
        u32 End = 0;        // past its last byte; for a label without a size, the next symbol
        std::string Name;   // demangled
        int File = -1;      // where it is declared (index into Files), or -1
        int Line = 0;
    };
    struct LineRange {
        u32 Start = 0;
        u32 End = 0;
        int File = 0;
        int Line = 0;
    };
    std::vector<Function> Functions;           // by Start
    std::vector<std::pair<u32, char>> Regions;  // mapping symbols by address: 'a', 't' or 'd'
    std::vector<LineRange> Lines;              // by Start, not overlapping
    std::vector<std::string> Files;

    const Function* FunctionAt(u32 Address) const;
    const LineRange* LineAt(u32 Address) const;
    char RegionAt(u32 Address) const;  // 'a' where no mapping symbol says otherwise
};

// Reads the symbols and, where the image has them, the line table and the functions' files.
// False with a one-line reason when the file is no ELF image.
bool LoadCodeMap(const std::string& Path, CodeMap& Map, std::string& Error);

class Profiler {
public:
    // Flash: the image's flash bytes, to tell calls and to give CyclesOf its instructions; Map:
    // where its Thumb code is.
    Profiler(const Machine& M, std::vector<std::uint8_t> Flash, const CodeMap& Map);

    // Installs the block observer; before the first Run.
    void Attach(Machine& M);
    // The observer: the core enters the block at Address.
    void EnterBlock(u32 Address);
    // Closes the block running now and the calls still open (charged up to now).
    void Close();

    struct Costs {
        u64 Instructions = 0;
        u64 Cycles = 0;
    };
    struct Call {
        u64 Count = 0;
        Costs Inclusive;
    };
    // How often a block entered at an address ran how many of its instructions, and the cycles
    // the machine counted in those runs.
    struct Runs {
        u64 Count = 0;
        u64 Cycles = 0;
    };
    std::map<std::pair<u32, u64>, Runs> Blocks() const;
    // Calls by their call instruction's address and the callee's entry.
    const std::map<std::pair<u32, u32>, Call>& Calls() const { return Edges; }

    // Costs by the address of each executed instruction.
    std::map<u32, Costs> ByInstruction() const;
    // The profile in callgrind's format; Command names what ran.
    std::string Callgrind(const CodeMap& Map, const std::string& Command) const;

private:
    struct Frame {
        u32 ReturnTo;
        u32 Site;
        u32 Callee;
        u64 Instructions;
        u64 Cycles;
    };
    enum Kind : std::uint8_t { Arm, Thumb, ArmCall };
    Kind KindAt(u32 Address) const;
    u32 Word(u32 Address, bool Halfword) const;
    void Record(u32 Address, u64 Ran, u64 Cycles);
    void Return(const Frame& F, u64 Instructions, u64 Cycles);

    const Machine& Board;
    std::vector<std::uint8_t> FlashBytes;
    std::vector<Kind> Kinds;  // per halfword of the flash: Thumb code, or an ARM call ends here

    // The block entered last and the counts at its entry.
    bool Open = false;
    u32 Current = 0;
    u64 AtInstructions = 0;
    u64 AtCycles = 0;

    // Blocks entered at a flash or RAM address run in full most of the time: a slot per halfword
    // holds the count of the run length seen first; other lengths go into the map.
    struct Slot {
        u64 Ran = 0;
        Runs Seen;
    };
    std::vector<Slot> Slots;
    std::map<std::pair<u32, u64>, Runs> Others;

    std::vector<Frame> Stack;
    std::map<std::pair<u32, u32>, Call> Edges;
};

// The profile file of a run: Given (--profile) where there is one; else, where the environment
// names a folder in LPC2378_EMU_PROFILE_DIR (as the test suite does to measure its line coverage),
// a file of the run's own in it (the image's name, the process and the time); else none.
inline constexpr const char* ProfileFolderVariable = "LPC2378_EMU_PROFILE_DIR";
std::string ProfilePath(const std::string& Given, const std::string& Image);

// --profile FILE for a run of IMAGE: the file opened (refused where it is the image), the image's
// code map read and the observer installed before the first instruction; the profile written
// into the file at the end.
class ProfileFile {
public:
    bool Start(const std::string& Path, const std::string& Image, Machine& M, const std::vector<std::uint8_t>& Flash,
               std::string& Error);
    // Nothing to do where Start was not called.
    bool Write(std::string& Error);

private:
    std::string Path;
    std::string Image;
    int Descriptor = -1;
    CodeMap Map;
    std::unique_ptr<Profiler> Collector;
};

}  // namespace emu
