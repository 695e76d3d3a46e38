// The profile of a small program on the emulated core: every instruction that ran counted once at
// its address however the run is cut into slices, calls told from branches (BL, `mov lr, pc`
// then BX, a BL whose condition fails), each with its inclusive cost, and the callgrind text
// naming the image's functions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/elfimage.h"
#include "emulator/machine.h"
#include "emulator/profile.h"
#include "tests/emulator/imagewriter.h"

namespace {

using namespace armcode;
using emu::u32;
using emu::u64;

constexpr u32 Iterations = 5;
constexpr u32 SubsR4 = 0xE2544001;     // subs r4, r4, #1
constexpr u32 MovsR5Zero = 0xE3B05000;  // movs r5, #0: Z set
constexpr u32 MovLrPc = 0xE1A0E00F;
constexpr u32 BxR3 = 0xE12FFF13;
constexpr u32 BxLr = 0xE12FFF1E;
constexpr u32 PushLr = 0xE52DE004;  // str lr, [sp, #-4]!
constexpr u32 PopPc = 0xE49DF004;   // ldr pc, [sp], #4

u32 Branch(u32 Opcode, u32 From, u32 To) { return Opcode | (((To - (From + 8)) >> 2) & 0xFFFFFF); }

// main calls F (BL), G through a register (mov lr, pc; bx r3) and, with a failing condition, G
// again (BLNE, not taken), Iterations times; F calls G. Then it stops at Done.
struct CallProgram {
    u32 Main = imagewriter::ResetAt, Loop = 0, CallF = 0, CallGIndirect = 0, NotTaken = 0, Done = 0;
    u32 F = 0, CallG = 0, G = 0;
    imagewriter::Image Image;

    CallProgram()
    {
        // Two passes: the first finds where F and G land, the second branches to them.
        for (int Pass = 0; Pass < 2; ++Pass) {
            Program P(Main);
            P.Load(sp, imagewriter::RamEnd);
            P.Emit(Mov(r4, Iterations));
            Loop = P.Here();
            CallF = P.Here();
            P.Emit(Branch(0xEB000000, P.Here(), F));
            P.Load(r3, G);
            P.Emit(MovLrPc);
            CallGIndirect = P.Here();
            P.Emit(BxR3);
            P.Emit(MovsR5Zero);
            NotTaken = P.Here();
            P.Emit(Branch(0x1B000000, P.Here(), G));
            P.Emit(SubsR4);
            P.Emit(Branch(0x1A000000, P.Here(), Loop));
            Done = P.Here();
            P.Emit(BranchToSelf);
            F = P.Here();
            P.Emit(PushLr);
            CallG = P.Here();
            P.Emit(Branch(0xEB000000, P.Here(), G));
            P.Emit(Nop);
            P.Emit(PopPc);
            G = P.Here();
            P.Emit(Nop);
            P.Emit(Nop);
            P.Emit(BxLr);
            if (Pass == 1) {
                Image = imagewriter::Board(P);
            }
        }
        Image.Symbols.push_back({"main", Main, F - Main, imagewriter::Function, 1});
        Image.Symbols.push_back({"_Z1Fv", F, G - F, imagewriter::Function, 1});
        Image.Symbols.push_back({"_Z1Gv", G, 12, imagewriter::Function, 1});
    }
};

struct Profiled {
    explicit Profiled(const CallProgram& Program)
    {
        Path = (std::filesystem::temp_directory_path() / ("profile-" + std::to_string(getpid()) + ".elf")).string();
        Program.Image.Write(Path);
        std::string Error;
        EXPECT_TRUE(Image.Load(Path, Error)) << Error;
        EXPECT_TRUE(emu::LoadCodeMap(Path, Map, Error)) << Error;
        M.ProgramFlash(Image.Flash());
        M.Reset();
        P = std::make_unique<emu::Profiler>(M, Image.Flash(), Map);
        P->Attach(M);
        M.AddBreakpoint(Program.Done);
        Done = Program.Done;
    }
    ~Profiled() { std::filesystem::remove(Path); }
    // Runs to Done in slices of Slice instructions (0: in one go).
    void RunToDone(u64 Slice)
    {
        for (int Slices = 0; Slices < 10000; ++Slices) {
            const emu::StopReason R = M.Run(Slice == 0 ? 100000 : M.Instructions() + Slice);
            // A slice that ends at the breakpoint resumes past it.
            if (R == emu::StopReason::Breakpoint || M.Pc() == Done) {
                P->Close();
                return;
            }
            ASSERT_EQ(R, emu::StopReason::SliceEnd);
        }
        FAIL() << "never reached Done";
    }
    std::string Path;
    u32 Done = 0;
    emu::ElfImage Image;
    emu::CodeMap Map;
    emu::Machine M{emu::MachineOptions{false, false, false, true}};  // the exact core: a slice may end inside a block
    std::unique_ptr<emu::Profiler> P;
};

// Each slice ends inside a block and the next one starts a block in the middle of the code: the
// instructions of each are those that ran, so every way of cutting the run counts the same.
TEST(Profile, EveryInstructionCountedOnceHoweverTheRunIsSliced)
{
    const CallProgram Program;
    Profiled Whole(Program);
    Whole.RunToDone(0);
    const auto Reference = Whole.P->ByInstruction();
    u64 Sum = 0, Cycles = 0;
    for (const auto& [At, C] : Reference) {
        Sum += C.Instructions;
        Cycles += C.Cycles;
        EXPECT_GE(C.Cycles, C.Instructions) << std::hex << At;
    }
    EXPECT_EQ(Sum, Whole.M.Instructions());
    EXPECT_EQ(Cycles, Whole.M.CpuCycles());
    EXPECT_EQ(Reference.at(Program.G).Instructions, 2 * Iterations) << "from F and through r3, not from BLNE";
    EXPECT_EQ(Reference.at(Program.NotTaken).Instructions, Iterations);

    for (const u64 Slice : {1, 2, 3, 5, 7}) {
        Profiled Cut(Program);
        Cut.RunToDone(Slice);
        ASSERT_EQ(Cut.M.Instructions(), Whole.M.Instructions()) << "slice " << Slice;
        const auto Counted = Cut.P->ByInstruction();
        ASSERT_EQ(Counted.size(), Reference.size()) << "slice " << Slice;
        // A slice's cycles are split over its instructions by their classes, so an instruction's
        // share depends on where the slices end; the run's cycles do not.
        ASSERT_EQ(Cut.M.CpuCycles(), Whole.M.CpuCycles()) << "slice " << Slice;
        u64 CutCycles = 0;
        for (const auto& [At, C] : Reference) {
            EXPECT_EQ(Counted.at(At).Instructions, C.Instructions) << "slice " << Slice << " at " << std::hex << At;
            CutCycles += Counted.at(At).Cycles;
        }
        EXPECT_EQ(CutCycles, Cut.M.CpuCycles()) << "slice " << Slice;
    }
}

TEST(Profile, CallsWithTheirCallSiteCalleeCountAndInclusiveCost)
{
    const CallProgram Program;
    for (const u64 Slice : {0, 3}) {
        Profiled Run(Program);
        Run.RunToDone(Slice);
        const auto& Calls = Run.P->Calls();
        ASSERT_EQ(Calls.size(), 3U) << "slice " << Slice;
        const auto Expect = [&](u32 Site, u32 Callee, u64 PerCall) {
            const auto Found = Calls.find({Site, Callee});
            ASSERT_NE(Found, Calls.end()) << std::hex << Site << " -> " << Callee;
            EXPECT_EQ(Found->second.Count, Iterations);
            EXPECT_EQ(Found->second.Inclusive.Instructions, Iterations * PerCall);
            EXPECT_GE(Found->second.Inclusive.Cycles, Iterations * PerCall);
        };
        Expect(Program.CallF, Program.F, 4 + 3);  // F's own four and G's three
        Expect(Program.CallGIndirect, Program.G, 3);
        Expect(Program.CallG, Program.G, 3);
    }
}

// What a reader of callgrind's format makes of the text: the self cost per function (over all
// its files), the calls between functions, the totals line.
struct Read {
    std::map<std::string, u64> Self;
    std::map<std::pair<std::string, std::string>, std::pair<u64, u64>> Calls;  // count, inclusive
    u64 Totals = 0;
    u64 SelfSum = 0;
};

Read ReadCallgrind(const std::string& Text)
{
    Read R;
    std::map<std::string, std::string> Names;  // "(id)" -> name, per kind
    const auto Name = [&Names](const std::string& Kind, const std::string& Given) {
        const std::size_t Close = Given.find(')');
        if (Given.empty() || Given[0] != '(' || Close == std::string::npos) {
            return Given;
        }
        const std::string Id = Kind + Given.substr(0, Close + 1);
        if (Close + 1 < Given.size()) {
            Names[Id] = Given.substr(Close + 2);
        }
        return Names[Id];
    };
    std::istringstream In(Text);
    std::string Line, Function, Callee;
    u64 PendingCalls = 0;
    bool Body = false;
    while (std::getline(In, Line)) {
        if (Line.rfind("events:", 0) == 0) {
            Body = true;
        } else if (!Body || Line.empty() || Line[0] == '#') {
        } else if (Line.rfind("fn=", 0) == 0) {
            Function = Name("fn", Line.substr(3));
        } else if (Line.rfind("cfn=", 0) == 0) {
            Callee = Name("fn", Line.substr(4));
        } else if (Line.rfind("fl=", 0) == 0 || Line.rfind("fi=", 0) == 0 || Line.rfind("fe=", 0) == 0 ||
                   Line.rfind("cfl=", 0) == 0) {
            Name("fl", Line.substr(Line.find('=') + 1));
        } else if (Line.rfind("calls=", 0) == 0) {
            PendingCalls = std::stoull(Line.substr(6));
        } else if (Line.rfind("totals: ", 0) == 0) {
            R.Totals = std::stoull(Line.substr(8));
        } else {
            std::istringstream Costs(Line);
            u64 Position = 0, Instructions = 0;
            Costs >> Position >> Instructions;
            if (PendingCalls != 0) {
                auto& C = R.Calls[{Function, Callee}];
                C.first += PendingCalls;
                C.second += Instructions;
                PendingCalls = 0;
            } else {
                R.Self[Function] += Instructions;
                R.SelfSum += Instructions;
            }
        }
    }
    return R;
}

// The functions by their demangled names, each call between them with its count and inclusive
// cost, and totals that are the run's.
TEST(Profile, CallgrindTextNamesFunctionsCallsAndTotals)
{
    const CallProgram Program;
    Profiled Run(Program);
    Run.RunToDone(0);
    const std::string Text = Run.P->Callgrind(Run.Map, "image.elf");
    EXPECT_EQ(Text.rfind("# callgrind format\nversion: 1\n", 0), 0U);
    const Read R = ReadCallgrind(Text);
    EXPECT_EQ(R.Totals, Run.M.Instructions());
    EXPECT_EQ(R.SelfSum, Run.M.Instructions());
    EXPECT_EQ(R.Self.at("F()"), 4 * Iterations);
    EXPECT_EQ(R.Self.at("G()"), 3 * 2 * Iterations);
    using Edge = std::pair<std::string, std::string>;
    EXPECT_EQ(R.Calls.at(Edge("main", "F()")), std::make_pair(u64{Iterations}, u64{7 * Iterations}));
    EXPECT_EQ(R.Calls.at(Edge("main", "G()")), std::make_pair(u64{Iterations}, u64{3 * Iterations}));
    EXPECT_EQ(R.Calls.at(Edge("F()", "G()")), std::make_pair(u64{Iterations}, u64{3 * Iterations}));
    EXPECT_EQ(R.Calls.size(), 3U) << Text;
}

}  // namespace
