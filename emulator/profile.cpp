/*
 * Counts what each block of emulated code costs, then charges the counts to functions and source
 * lines and writes them as callgrind text. LoadCodeMap fills a CodeMap from the image's symbols
 * and then its DWARF lines; the profiler uses it first to mark Thumb code and at the end to name
 * addresses. During the run EnterBlock settles the account of the block before and keeps a shadow
 * stack of open calls. ProfileFile sets the order: Start loads the map before it truncates the
 * output, and Write closes the open calls before it makes the text.
 */
#include "emulator/profile.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "emulator/elfimage.h"

namespace emu {

namespace {

// A call past the limit gets no frame and no edge; its cost still counts in the calls already
// open.
constexpr std::size_t StackLimit = 1024;  // calls deeper than this are not followed
// One slot per halfword, the flash's first and then the RAM's. Record and Blocks both rely on this
// layout.
constexpr std::size_t SlotCount = (FlashSize + RamSize) / 2;

// mov lr, pc (any condition): the next instruction's return address is its own plus 4.
bool SavesPcInLr(u32 Word) { return (Word & 0x0FFFFFFF) == 0x01A0E00F; }

// A call as the ARMv4T compiler makes it: BL, or after `mov lr, pc` a BX, a load into the PC or a
// move into the PC.
bool IsArmCall(u32 Word, u32 Before)
{
    if ((Word & 0xF0000000) == 0xF0000000) {
        return false;  // no condition code: not an ARMv4T instruction
    }
    // The condition is masked out, so BLEQ matches like BL. Whether the call was taken is settled
    // in EnterBlock, by where the next block starts.
    if ((Word & 0x0F000000) == 0x0B000000) {
        return true;
    }
    if (!SavesPcInLr(Before)) {
        return false;
    }
    const bool Bx = (Word & 0x0FFFFFF0) == 0x012FFF10;
    // A single word load with the PC as its target, whatever the base and offset: bits 27-26 are
    // 01, the byte bit is clear and the load bit set. LDR pc, [r3], 0xE593F000, masks to
    // 0x0410F000.
    const bool LoadPc = (Word & 0x0C50F000) == 0x0410F000;
    const bool MovePc = (Word & 0x0FFFFFF0) == 0x01A0F000;
    return Bx || LoadPc || MovePc;
}

std::string Demangled(const char* Name)
{
    int Status = 0;
    // The result is allocated with malloc and belongs to this function, hence the copy and the
    // free. A plain C name fails to demangle and is returned as it stands.
    char* Plain = abi::__cxa_demangle(Name, nullptr, nullptr, &Status);
    if (Status != 0 || Plain == nullptr) {
        std::free(Plain);
        return Name;
    }
    std::string Result = Plain;
    std::free(Plain);
    return Result;
}

// A symbol before the choice of one per address. SectionEnd bounds a label that no other symbol
// follows.
struct Candidate {
    u32 Start;
    u32 Size;
    u32 SectionEnd;
    bool Function;  // a sized function symbol; else a label in code
    bool Global;
    std::string Name;
};

// Gives each source path one index into the vector it was handed, so that line rows and
// declarations from different units agree on a file. The vector is held by reference and must
// outlive this object.
class FileNames {
public:
    explicit FileNames(std::vector<std::string>& Into) : Files(Into) {}
    int Id(const char* Name, const char* Directory)
    {
        std::filesystem::path P(Name);
        if (P.is_relative() && Directory != nullptr) {
            P = std::filesystem::path(Directory) / P;
        }
        // Normalising lets two spellings share an index: "../src/a.c" under "/w/build" becomes
        // "/w/src/a.c".
        const std::string Normal = P.lexically_normal().string();
        // The current size is the index the path would get; emplace ignores it when the path is
        // already known.
        const auto [At, New] = Ids.emplace(Normal, static_cast<int>(Files.size()));
        if (New) {
            Files.push_back(Normal);
        }
        return At->second;
    }

private:
    std::vector<std::string>& Files;
    std::unordered_map<std::string, int> Ids;
};

struct Declared {
    int File;
    int Line;
};

// What FunctionFound gets through libdw's untyped pointer. Names and Into are shared by all units,
// while Directory belongs to the current one.
struct FunctionsOfUnit {
    FileNames* Names;
    const char* Directory;
    std::map<u32, Declared>* Into;
};

// Called by dwarf_getfuncs for each function of a unit. One without a start address, such as a
// function that was only inlined, is passed over.
int FunctionFound(Dwarf_Die* Die, void* Context)
{
    auto* C = static_cast<FunctionsOfUnit*>(Context);
    Dwarf_Addr Low = 0;
    const char* File = dwarf_decl_file(Die);
    if (dwarf_lowpc(Die, &Low) == 0 && File != nullptr) {
        int Line = 0;
        dwarf_decl_line(Die, &Line);
        // Bit 0 is cleared as in ReadSymbols, so that the addresses match when ReadLines looks
        // them up. The first declaration at an address stays.
        C->Into->emplace(static_cast<u32>(Low) & ~1U, Declared{C->Names->Id(File, C->Directory), Line});
    }
    return DWARF_CB_OK;
}

// Gathers the named symbols of loaded sections, then sorts them and keeps one function per start
// address. Mapping symbols go to Regions instead and take no part in that choice.
void ReadSymbols(Elf* E, CodeMap& Map)
{
    std::vector<Candidate> Found;
    Elf_Scn* Section = nullptr;
    while ((Section = elf_nextscn(E, Section)) != nullptr) {
        GElf_Shdr Header;
        if (gelf_getshdr(Section, &Header) == nullptr || Header.sh_type != SHT_SYMTAB || Header.sh_entsize == 0) {
            continue;
        }
        Elf_Data* Data = elf_getdata(Section, nullptr);
        if (Data == nullptr) {
            continue;
        }
        const std::size_t Count = Header.sh_size / Header.sh_entsize;
        // Entry 0 of an ELF symbol table is reserved and names nothing.
        for (std::size_t i = 1; i < Count; ++i) {
            GElf_Sym S;
            if (gelf_getsym(Data, static_cast<int>(i), &S) == nullptr) {
                continue;
            }
            const char* Name = elf_strptr(E, Header.sh_link, S.st_name);
            // Reserved section indices, such as those of absolute symbols, have no section whose
            // flags could be looked up below.
            if (Name == nullptr || *Name == 0 || S.st_shndx == SHN_UNDEF || S.st_shndx >= SHN_LORESERVE) {
                continue;
            }
            GElf_Shdr Holder;
            Elf_Scn* In = elf_getscn(E, S.st_shndx);
            if (In == nullptr || gelf_getshdr(In, &Holder) == nullptr || (Holder.sh_flags & SHF_ALLOC) == 0) {
                continue;
            }
            const bool InCode = (Holder.sh_flags & SHF_EXECINSTR) != 0;
            const u32 Value = static_cast<u32>(S.st_value);
            if (InCode && Name[0] == '$' && std::strchr("atd", Name[1]) != nullptr && (Name[2] == 0 || Name[2] == '.')) {
                Map.Regions.push_back({Value, Name[1]});
                continue;
            }
            // Functions wherever they are; labels without a type only in code.
            const int Type = GELF_ST_TYPE(S.st_info);
            // A function symbol of size 0, common in assembly, is treated as a label and ends
            // where the next symbol starts.
            const bool Function = Type == STT_FUNC && S.st_size != 0;
            if (!Function && !(InCode && (Type == STT_NOTYPE || Type == STT_FUNC))) {
                continue;
            }
            // Bit 0 of a function's value marks Thumb code and is not part of the address.
            Found.push_back({Value & ~1U, static_cast<u32>(S.st_size), static_cast<u32>(Holder.sh_addr + Holder.sh_size),
                             Function, GELF_ST_BIND(S.st_info) != STB_LOCAL, Name});
        }
    }
    // RegionAt searches by bisection, and the Profiler takes the next region's start as the end of
    // the one before.
    std::sort(Map.Regions.begin(), Map.Regions.end());
    // One symbol an address: a function before a label, a global one before a local one.
    std::sort(Found.begin(), Found.end(), [](const Candidate& A, const Candidate& B) {
        if (A.Start != B.Start) {
            return A.Start < B.Start;
        }
        if (A.Function != B.Function) {
            return A.Function;
        }
        if (A.Global != B.Global) {
            return A.Global;
        }
        // The name breaks the remaining ties, as std::sort promises no order among equals.
        return A.Name < B.Name;
    });
    for (std::size_t i = 0; i < Found.size(); ++i) {
        const Candidate& C = Found[i];
        if (i > 0 && Found[i - 1].Start == C.Start) {
            continue;
        }
        // Skips the symbols sharing this address, or a label would end where it starts. With
        // labels at 0x100, 0x100 and 0x120, the one kept covers 0x100 to 0x120.
        std::size_t Next = i + 1;
        while (Next < Found.size() && Found[Next].Start == C.Start) {
            ++Next;
        }
        u32 End = C.Function ? C.Start + C.Size : C.SectionEnd;
        if (!C.Function && Next < Found.size()) {
            End = std::min(End, Found[Next].Start);
        }
        if (End > C.Start) {
            // No file and no line yet; ReadLines fills them in where it can.
            Map.Functions.push_back({C.Start, End, Demangled(C.Name.c_str()), -1, 0});
        }
    }
}

// The line table of every unit: each row owns the addresses up to the next row of its sequence;
// rows that own nothing (several lines at one address) are left out.
void ReadLines(Elf* E, CodeMap& Map)
{
    Dwarf* D = dwarf_begin_elf(E, DWARF_C_READ, nullptr);
    if (D == nullptr) {
        return;  // no debugging information: functions only
    }
    FileNames Names(Map.Files);
    std::map<u32, Declared> Declarations;
    Dwarf_Off Offset = 0, Next = 0;
    std::size_t HeaderSize = 0;
    // The loop ends on any nonzero result, at the last unit as well as on an error, and what was
    // read so far is kept. A unit's own entry lies just behind its header.
    while (dwarf_nextcu(D, Offset, &Next, &HeaderSize, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die Unit;
        if (dwarf_offdie(D, Offset + HeaderSize, &Unit) != nullptr) {
            Dwarf_Attribute Attribute;
            // A missing attribute passes through as null, and FileNames then leaves relative paths
            // relative.
            const char* Directory = dwarf_formstring(dwarf_attr(&Unit, DW_AT_comp_dir, &Attribute));
            Dwarf_Lines* Lines = nullptr;
            std::size_t Count = 0;
            if (dwarf_getsrclines(&Unit, &Lines, &Count) == 0) {
                // The last row has no successor to give it an end, so the loop stops one short.
                for (std::size_t i = 0; i + 1 < Count; ++i) {
                    Dwarf_Line* Row = dwarf_onesrcline(Lines, i);
                    Dwarf_Line* After = dwarf_onesrcline(Lines, i + 1);
                    bool EndOfSequence = false;
                    Dwarf_Addr From = 0, To = 0;
                    int Line = 0;
                    if (Row == nullptr || After == nullptr || dwarf_lineendsequence(Row, &EndOfSequence) != 0 ||
                        EndOfSequence || dwarf_lineaddr(Row, &From) != 0 || dwarf_lineaddr(After, &To) != 0 ||
                        To <= From || dwarf_lineno(Row, &Line) != 0 || Line <= 0) {
                        continue;
                    }
                    const char* File = dwarf_linesrc(Row, nullptr, nullptr);
                    if (File == nullptr) {
                        continue;
                    }
                    Map.Lines.push_back({static_cast<u32>(From), static_cast<u32>(To), Names.Id(File, Directory), Line});
                }
            }
            FunctionsOfUnit Context{&Names, Directory, &Declarations};
            dwarf_getfuncs(&Unit, FunctionFound, &Context, 0);
        }
        Offset = Next;
    }
    // The paths were copied into Map.Files, so nothing used from here on points into the libdw
    // data.
    dwarf_end(D);
    // Code the linker dropped keeps its rows at address 0 and overlaps what is there: the first
    // range at an address wins.
    std::stable_sort(Map.Lines.begin(), Map.Lines.end(),
                     [](const CodeMap::LineRange& A, const CodeMap::LineRange& B) { return A.Start < B.Start; });
    std::vector<CodeMap::LineRange> Kept;
    for (const auto& L : Map.Lines) {
        // After a range 0x00 to 0x40, one starting at 0x10 is dropped and one starting at 0x40 is
        // kept. LineAt looks at a single range and needs them free of overlap.
        if (Kept.empty() || L.Start >= Kept.back().End) {
            Kept.push_back(L);
        }
    }
    Map.Lines = std::move(Kept);
    // The declaration goes first; a function without one, such as an assembly label, takes the
    // line of its first instruction. This has to follow the sorting above, because LineAt searches
    // Map.Lines.
    for (auto& F : Map.Functions) {
        const auto At = Declarations.find(F.Start);
        if (At != Declarations.end()) {
            F.File = At->second.File;
            F.Line = At->second.Line;
        } else if (const auto* L = Map.LineAt(F.Start)) {
            F.File = L->File;
            F.Line = L->Line;
        }
    }
}

}  // namespace

const CodeMap::Function* CodeMap::FunctionAt(u32 Address) const
{
    // Finds the first function starting past the address, which makes the one before it the sole
    // candidate. With functions at 0x100 to 0x120 and 0x140 to 0x160, address 0x130 picks the
    // first, fails its End and gives null.
    auto After = std::upper_bound(Functions.begin(), Functions.end(), Address,
                                  [](u32 A, const Function& F) { return A < F.Start; });
    if (After == Functions.begin()) {
        return nullptr;
    }
    const Function& F = *(After - 1);
    return Address < F.End ? &F : nullptr;
}

const CodeMap::LineRange* CodeMap::LineAt(u32 Address) const
{
    auto After = std::upper_bound(Lines.begin(), Lines.end(), Address,
                                  [](u32 A, const LineRange& L) { return A < L.Start; });
    if (After == Lines.begin()) {
        return nullptr;
    }
    const LineRange& L = *(After - 1);
    return Address < L.End ? &L : nullptr;
}

char CodeMap::RegionAt(u32 Address) const
{
    auto After = std::upper_bound(Regions.begin(), Regions.end(), Address,
                                  [](u32 A, const std::pair<u32, char>& R) { return A < R.first; });
    // A region has no end of its own: the last mapping symbol at or below the address holds until
    // the next one.
    return After == Regions.begin() ? 'a' : (After - 1)->second;
}

bool LoadCodeMap(const std::string& Path, CodeMap& Map, std::string& Error)
{
    // Clears what an earlier load left, so a failure leaves the map empty.
    Map = CodeMap{};
    const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
        Error = "cannot read '" + Path + "': " + std::strerror(errno);
        return false;
    }
    // libelf refuses elf_begin until the version has been set.
    elf_version(EV_CURRENT);
    Elf* E = elf_begin(Fd, ELF_C_READ, nullptr);
    const bool Elf32 = E != nullptr && elf_kind(E) == ELF_K_ELF && gelf_getclass(E) == ELFCLASS32;
    if (Elf32) {
        // The symbols go first, since ReadLines adds files and lines to the functions found here.
        ReadSymbols(E, Map);
        ReadLines(E, Map);
    } else {
        Error = "'" + Path + "' is no ELF32 image";
    }
    if (E != nullptr) {
        // The descriptor stays open until libelf is done with it, as it may still read through it.
        elf_end(E);
    }
    close(Fd);
    return Elf32;
}

// Classifies the flash in two passes: Thumb regions first, then ARM calls in what is left, so that
// Thumb halfwords are not tested as ARM words. The machine is kept by reference and must outlive
// the profiler; Map is read here and not kept.
Profiler::Profiler(const Machine& M, std::vector<std::uint8_t> Flash, const CodeMap& Map)
    : Board(M), FlashBytes(std::move(Flash)), Kinds(FlashSize / 2, Arm), Slots(SlotCount)
{
    // KindAt and Word index by address without asking for the image's size. The padding is what
    // erased flash reads as, and 0xFFFFFFFF has no valid condition, so it is not taken for a call.
    FlashBytes.resize(FlashSize, 0xFF);
    for (std::size_t i = 0; i < Map.Regions.size(); ++i) {
        if (Map.Regions[i].second != 't') {
            continue;
        }
        // The last region has no successor and runs to the end of the flash.
        const u32 End = i + 1 < Map.Regions.size() ? Map.Regions[i + 1].first : FlashSize;
        for (u32 A = Map.Regions[i].first & ~1U; A < End && A < FlashSize; A += 2) {
            Kinds[A / 2] = Thumb;
        }
    }
    // Starts at 4 because each test also reads the word before.
    for (u32 A = 4; A < FlashSize; A += 4) {
        if (Kinds[A / 2] == Arm && IsArmCall(Word(A, false), Word(A - 4, false))) {
            Kinds[A / 2] = ArmCall;
        }
    }
}

void Profiler::Attach(Machine& M)
{
    // The observer captures this, so the profiler must stay at its address for as long as the
    // machine can call it.
    M.SetBlockObserver([this](u32 Address) { EnterBlock(Address); });
}

// Code outside the flash counts as plain ARM: it is walked 4 bytes an instruction, and calls made
// from it open no frame.
Profiler::Kind Profiler::KindAt(u32 Address) const { return Address < FlashSize ? Kinds[Address / 2] : Arm; }

u32 Profiler::Word(u32 Address, bool Halfword) const
{
    // The subtraction is on the constant's side, so that an address near the top of the range
    // cannot wrap past the test.
    if (Address > FlashSize - 4) {
        return 0;
    }
    const std::uint8_t* At = &FlashBytes[Address];
    // Little-endian, independent of the host: the bytes 0E F0 A0 E1 give 0xE1A0F00E.
    const u32 Low = u32{At[0]} | u32{At[1]} << 8;
    return Halfword ? Low : Low | u32{At[2]} << 16 | u32{At[3]} << 24;
}

void Profiler::Record(u32 Address, u64 Ran, u64 Cycles)
{
    Runs* Into = nullptr;
    std::size_t Index = SlotCount;
    if (Address < FlashSize) {
        Index = Address / 2;
    } else if (Address - RamBase < RamSize) {
        Index = FlashSize / 2 + (Address - RamBase) / 2;
    }
    // The first run length claims the slot, and a count of 0 marks it free. Runs of 5, 5 and 3
    // instructions leave 5 with count 2 in the slot and put 3 with count 1 into Others.
    if (Index < SlotCount && (Slots[Index].Ran == Ran || Slots[Index].Seen.Count == 0)) {
        Slots[Index].Ran = Ran;
        Into = &Slots[Index].Seen;
    } else {
        Into = &Others[{Address, Ran}];
    }
    ++Into->Count;
    Into->Cycles += Cycles;
}

// The frame holds the counters as they were at the callee's entry, so the difference is the
// inclusive cost: entered at 1000 and left at 1250 adds 250. In a recursion each open frame adds
// its whole span, so inner work is added more than once.
void Profiler::Return(const Frame& F, u64 Instructions, u64 Cycles)
{
    Call& C = Edges[{F.Site, F.Callee}];
    ++C.Count;
    C.Inclusive.Instructions += Instructions - F.Instructions;
    C.Inclusive.Cycles += Cycles - F.Cycles;
}

// The block entered before this one ends here: it ran what the machine counted since. If its
// last instruction that ran is a call that branched, this block is the callee; a block at the
// return address of the innermost open call ends that call.
void Profiler::EnterBlock(u32 Address)
{
    const u64 Now = Board.Instructions();
    const u64 Cycles = Board.CpuCycles();
    // Ran is at least 1 past this test; at 0 the subtraction for Last would wrap.
    if (Open && Now != AtInstructions) {
        const u64 Ran = Now - AtInstructions;
        Record(Current, Ran, Cycles - AtCycles);
        // An ARM block at 0x200 that ran 5 instructions ended with the one at 0x210, so a call
        // there returns to 0x214.
        const u32 Last = Current + static_cast<u32>((Ran - 1) * (KindAt(Current) == Thumb ? 2 : 4));
        // The IRQ vector is entered by the exception, never by a call.
        if (KindAt(Last) == ArmCall && Address != Last + 4 && Address != IrqVector && Stack.size() < StackLimit) {
            // The counts are those at the callee's entry, so the call instruction itself is
            // charged to the caller.
            Stack.push_back({Last + 4, Last, Address, Now, Cycles});
        }
    }
    // Only the innermost frame is compared. A tail call opens no frame, and its cost stays with
    // the call that led to it. A callee that does not come back keeps its frame and those below it
    // open, at the latest until Close.
    if (!Stack.empty() && Stack.back().ReturnTo == Address) {
        Return(Stack.back(), Now, Cycles);
        Stack.pop_back();
    }
    // These change last, as the steps above still need the values of the block before.
    Open = true;
    Current = Address;
    AtInstructions = Now;
    AtCycles = Cycles;
}

void Profiler::Close()
{
    const u64 Now = Board.Instructions();
    if (Open && Now != AtInstructions) {
        Record(Current, Now - AtInstructions, Board.CpuCycles() - AtCycles);
    }
    // With this cleared and the stack emptied, a second Close adds nothing.
    Open = false;
    while (!Stack.empty()) {
        Return(Stack.back(), Now, Board.CpuCycles());
        Stack.pop_back();
    }
}

std::map<std::pair<u32, u64>, Profiler::Runs> Profiler::Blocks() const
{
    std::map<std::pair<u32, u64>, Runs> All = Others;
    for (std::size_t i = 0; i < Slots.size(); ++i) {
        if (Slots[i].Seen.Count != 0) {
            // Reverses the index made in Record: slot 3 is address 6, and slot FlashSize / 2 + 3
            // is RamBase + 6.
            const u32 Address = i < FlashSize / 2 ? static_cast<u32>(2 * i)
                                                  : RamBase + static_cast<u32>(2 * (i - FlashSize / 2));
            Runs& R = All[{Address, Slots[i].Ran}];
            R.Count += Slots[i].Seen.Count;
            R.Cycles += Slots[i].Seen.Cycles;
        }
    }
    return All;
}

// Each block's cycles split over its instructions by their weights, what the division leaves
// going to the last, so that the cycles add up to the machine's.
std::map<u32, Profiler::Costs> Profiler::ByInstruction() const
{
    std::map<u32, Costs> Out;
    std::vector<std::pair<u32, u64>> Weights;
    for (const auto& [Block, R] : Blocks()) {
        const bool InThumb = KindAt(Block.first) == Thumb;
        const u32 Step = InThumb ? 2 : 4;
        Weights.clear();
        u64 Sum = 0;
        for (u64 i = 0; i < Block.second; ++i) {
            const u32 At = Block.first + static_cast<u32>(i) * Step;
            // The floor of 1 keeps Sum above zero, and with it the division below defined.
            Weights.push_back({At, std::max<u64>(1, CyclesOf(At, Word(At, InThumb), InThumb))});
            Sum += Weights.back().second;
        }
        u64 Given = 0;
        for (std::size_t i = 0; i < Weights.size(); ++i) {
            const auto [At, Weight] = Weights[i];
            // With 10 cycles over three equal weights the first two get 3 each and the last gets
            // 10 - 6 = 4. The product is taken in 128 bits, since cycles times weight may not fit
            // in 64.
            const u64 Share = i + 1 == Weights.size()
                                  ? R.Cycles - Given
                                  : static_cast<u64>(static_cast<unsigned __int128>(R.Cycles) * Weight / Sum);
            Given += Share;
            Costs& C = Out[At];
            // Runs are kept apart by length, so each instruction walked here ran once in every one
            // of them.
            C.Instructions += R.Count;
            C.Cycles += Share;
        }
    }
    return Out;
}

namespace {

// callgrind's name compression: "(id) name" the first time, "(id)" after.
class Compressed {
public:
    std::string operator()(const std::string& Name)
    {
        // The new number is worked out before the insertion, so numbering starts at 1: "(1) main"
        // first, then "(1)".
        const auto [At, New] = Ids.emplace(Name, Ids.size() + 1);
        const std::string Id = "(" + std::to_string(At->second) + ")";
        return New ? Id + " " + Name : Id;
    }

private:
    std::unordered_map<std::string, std::size_t> Ids;
};

}  // namespace

// Every function with its lines (the lines with code that did not run at cost 0, so that the
// profile also tells what never ran), the lines of other files (inlined code) after an fi= line,
// and after each line the calls made from it with their inclusive cost.
std::string Profiler::Callgrind(const CodeMap& Map, const std::string& Command) const
{
    struct Out {
        u32 Site;
        u32 Callee;
        const Call* What;
    };
    struct Place {
        Costs Self;
        std::vector<Out> Calls;
    };
    using Lines = std::map<std::pair<int, int>, Place>;  // (file, line)
    // Keyed by pointers into Map.Functions, so that vector must not change meanwhile. The null key
    // gathers code that no symbol covers.
    std::map<const CodeMap::Function*, Lines> Functions;
    const auto PlaceOf = [&Map](u32 Address) {
        const auto* L = Map.LineAt(Address);
        if (L != nullptr) {
            return std::pair<int, int>{L->File, L->Line};
        }
        const auto* F = Map.FunctionAt(Address);
        return std::pair<int, int>{F != nullptr ? F->File : -1, 0};
    };
    for (const auto& L : Map.Lines) {
        if (Map.RegionAt(L.Start) != 'd') {
            // The subscript alone creates the place, with zero costs.
            Functions[Map.FunctionAt(L.Start)][{L.File, L.Line}];
        }
    }
    for (const auto& F : Map.Functions) {
        // Brings in the functions that have no line rows, which would otherwise be missing if they
        // never ran.
        Functions[&F];
    }
    Costs Total;
    for (const auto& [At, C] : ByInstruction()) {
        Costs& Self = Functions[Map.FunctionAt(At)][PlaceOf(At)].Self;
        Self.Instructions += C.Instructions;
        Self.Cycles += C.Cycles;
        Total.Instructions += C.Instructions;
        Total.Cycles += C.Cycles;
    }
    for (const auto& [Key, C] : Edges) {
        // The pointer leads into Edges, which stays unchanged while this const method runs.
        Functions[Map.FunctionAt(Key.first)][PlaceOf(Key.first)].Calls.push_back({Key.first, Key.second, &C});
    }

    const auto FileName = [&Map](int File) {
        return File >= 0 && static_cast<std::size_t>(File) < Map.Files.size() ? Map.Files[File] : std::string("???");
    };
    const auto FunctionName = [](const CodeMap::Function* F) {
        return F != nullptr ? F->Name : std::string("(no symbol)");
    };
    const auto OwnFile = [](const CodeMap::Function* F) { return F != nullptr ? F->File : -1; };
    // Files and functions are numbered apart, and callee names share the numbers of the callers:
    // fl, fi and cfl use one table, fn and cfn the other.
    Compressed Fl, Fn;
    std::string Text = "# callgrind format\nversion: 1\ncreator: lpc2378-emu\ncmd: " + Command +
                       "\npositions: line\nevent: Instructions : Instructions run\n"
                       "event: Cycles : CPU clock cycles\nevents: Instructions Cycles\n";
    // Holds numbers only; names are appended to the string directly. The longest use is the pair
    // of calls lines: three 64-bit counts of 20 digits, two ints of 11 characters and 11 fixed
    // characters make 93, and the final zero 94.
    char Line[96];
    for (const auto& [F, Places] : Functions) {
        const int Own = OwnFile(F);
        Text += "\nfl=" + Fl(FileName(Own)) + "\nfn=" + Fn(FunctionName(F)) + "\n";
        // The function's own file first, then the others.
        std::vector<std::pair<std::pair<int, int>, const Place*>> Ordered;
        for (const auto& [Key, P] : Places) {
            Ordered.push_back({Key, &P});
        }
        // Stability keeps the map's order by file and line within both groups.
        std::stable_sort(Ordered.begin(), Ordered.end(), [Own](const auto& A, const auto& B) {
            return (A.first.first == Own) > (B.first.first == Own);
        });
        // Starting with the own file means that its lines need no fi= line, and as they come
        // first, the output does not have to switch back to it.
        int InFile = Own;
        for (const auto& [Key, P] : Ordered) {
            if (Key.first != InFile) {
                InFile = Key.first;
                Text += "fi=" + Fl(FileName(InFile)) + "\n";
            }
            std::snprintf(Line, sizeof Line, "%d %llu %llu\n", Key.second,
                          static_cast<unsigned long long>(P->Self.Instructions),
                          static_cast<unsigned long long>(P->Self.Cycles));
            Text += Line;
            for (const Out& O : P->Calls) {
                const auto* Callee = Map.FunctionAt(O.Callee);
                Text += "cfl=" + Fl(FileName(OwnFile(Callee))) + "\ncfn=" + Fn(FunctionName(Callee)) + "\n";
                // The calls= line holds the count and the callee's line; the next one gives the
                // caller's line and the inclusive cost, which is not part of the line's own cost
                // above.
                std::snprintf(Line, sizeof Line, "calls=%llu %d\n%d %llu %llu\n",
                              static_cast<unsigned long long>(O.What->Count), PlaceOf(O.Callee).second, Key.second,
                              static_cast<unsigned long long>(O.What->Inclusive.Instructions),
                              static_cast<unsigned long long>(O.What->Inclusive.Cycles));
                Text += Line;
            }
        }
    }
    // The sum of the own costs; inclusive costs would count the same work again for each open
    // call.
    std::snprintf(Line, sizeof Line, "\ntotals: %llu %llu\n", static_cast<unsigned long long>(Total.Instructions),
                  static_cast<unsigned long long>(Total.Cycles));
    return Text + Line;
}

std::string ProfilePath(const std::string& Given, const std::string& Image)
{
    const char* Folder = std::getenv(ProfileFolderVariable);
    // An explicit path wins, and an empty variable counts as unset.
    if (!Given.empty() || Folder == nullptr || *Folder == 0) {
        return Given;
    }
    const auto Now = std::chrono::system_clock::now().time_since_epoch();
    // The process number keeps parallel runs apart and the time repeated ones: "demo.elf" becomes
    // "demo-", the number, "-", the nanoseconds and ".callgrind".
    return (std::filesystem::path(Folder) / (std::filesystem::path(Image).stem().string() + "-" +
                                             std::to_string(getpid()) + "-" +
                                             std::to_string(std::chrono::nanoseconds(Now).count()) + ".callgrind"))
        .string();
}

bool ProfileFile::Start(const std::string& Given, const std::string& ImagePath, Machine& M,
                        const std::vector<std::uint8_t>& Flash, std::string& Error)
{
    struct stat Profile {}, Loaded {};
    // Device and inode are compared instead of the paths, so a link or another spelling of the
    // image is caught too. An output that does not exist yet fails its stat and passes.
    if (stat(Given.c_str(), &Profile) == 0 && stat(ImagePath.c_str(), &Loaded) == 0 &&
        Profile.st_dev == Loaded.st_dev && Profile.st_ino == Loaded.st_ino) {
        Error = "'" + Given + "' is the image: --profile would overwrite it";
        return false;
    }
    // Comes before the open below, which truncates: an unreadable image leaves an earlier profile
    // as it was.
    if (!LoadCodeMap(ImagePath, Map, Error)) {
        return false;
    }
    Descriptor = open(Given.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Descriptor < 0) {
        Error = "cannot write the profile '" + Given + "': " + std::strerror(errno);
        return false;
    }
    Path = Given;
    Image = ImagePath;
    // Set once everything that can be refused has passed, as Write takes the collector as the sign
    // that there is a profile to write.
    Collector = std::make_unique<Profiler>(M, Flash, Map);
    Collector->Attach(M);
    return true;
}

bool ProfileFile::Write(std::string& Error)
{
    if (!Collector) {
        return true;
    }
    // Must precede Callgrind, or the last block and the calls still open would be missing from the
    // text.
    Collector->Close();
    const std::string Text = Collector->Callgrind(Map, Image);
    std::size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t Written = write(Descriptor, Text.data() + Done, Text.size() - Done);
        // A signal before any byte was written is no failure; a partial write goes on from Done.
        if (Written < 0 && errno == EINTR) {
            continue;
        }
        if (Written <= 0) {
            // The message is built before close, which may change errno. A write of 0 bytes sets
            // no errno and is reported as a full device.
            Error = "cannot write the profile '" + Path + "': " + std::strerror(Written < 0 ? errno : ENOSPC);
            close(Descriptor);
            Collector.reset();
            return false;
        }
        Done += static_cast<std::size_t>(Written);
    }
    // Without the collector a further Write returns at once and leaves the closed descriptor
    // alone.
    Collector.reset();
    // Some file systems report a failed write only on close, so its result decides too.
    const bool Closed = close(Descriptor) == 0;
    if (!Closed) {
        Error = "cannot write the profile '" + Path + "': " + std::strerror(errno);
    }
    return Closed;
}

}  // namespace emu
