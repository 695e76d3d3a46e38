// Images and files that try to break the emulator, each run through lpc2378-emu itself: every
// one ends the program in its time with the exit status and the one-line refusal (or the
// report) it deserves, never a crash, a hang or an uncaught exception. The images come from
// imagewriter: a sound board image with one thing spoilt.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "emulator/elfimage.h"
#include "emulator/machine.h"
#include "tests/emulator/imagewriter.h"

extern char** environ;

namespace {

using imagewriter::Image;
using imagewriter::u32;

constexpr u32 Emac = 0xFFE00000;
constexpr u32 MAC1 = Emac + 0x000, MAC2 = Emac + 0x004, Command = Emac + 0x100;
constexpr u32 RxDescriptor = Emac + 0x108, RxStatus = Emac + 0x10C, RxDescriptorNumber = Emac + 0x110;
constexpr u32 TxDescriptor = Emac + 0x11C, TxStatus = Emac + 0x120, TxDescriptorNumber = Emac + 0x124;
constexpr u32 TxProduceIndex = Emac + 0x128, RxFilterCtrl = Emac + 0x200;
constexpr u32 EthernetRam = 0x7FE00000;
constexpr u32 LocalRam = 0x40000000;  // no memory of the DMA's
constexpr u32 Last = 0x40000000;      // the frame's last fragment

struct Transmit {
    u32 Descriptors = EthernetRam;
    u32 Status = EthernetRam + 0x10;
    u32 Buffer = EthernetRam + 0x100;
    u32 Control = Last | 59;  // 60 bytes
    u32 Produce = 1;
};

// Two transmit descriptors on one buffer, the transmitter on, the first one queued.
armcode::Program Sends(const Transmit& T)
{
    return imagewriter::Stores({{EthernetRam, T.Buffer},
                                {EthernetRam + 4, T.Control},
                                {EthernetRam + 8, T.Buffer},
                                {EthernetRam + 12, T.Control},
                                {MAC2, 0x30},  // CRC and padding
                                {TxDescriptor, T.Descriptors},
                                {TxStatus, T.Status},
                                {TxDescriptorNumber, 1},
                                {Command, 0x2},
                                {TxProduceIndex, T.Produce}});
}

Image Idle() { return imagewriter::Board(imagewriter::Stores({})); }

// A scratch file of this test and this process (tests run in parallel, here and elsewhere).
std::string Temp(const std::string& Name)
{
    return ::testing::TempDir() + "hostile-" + std::to_string(getpid()) + "-" + Name;
}

struct Outcome {
    int Status;  // the exit status; 128 + the signal that ended it; -1 when it had to be killed
    std::string Errors;
};

// lpc2378-emu with these arguments, standard output thrown away; killed after Seconds.
Outcome RunEmulator(const std::vector<std::string>& Arguments, double Seconds = 20)
{
    const std::string ErrorsFile = Temp("stderr.txt");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, ErrorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> Line = {LPC2378_EMU};
    Line.insert(Line.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Argv;
    for (std::string& Argument : Line) {
        Argv.push_back(Argument.data());
    }
    Argv.push_back(nullptr);
    pid_t Child = -1;
    const int Spawned = posix_spawn(&Child, LPC2378_EMU, &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Spawned != 0) {
        return {-2, "cannot start " LPC2378_EMU};
    }
    int Status = 0;
    const auto Until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    bool Killed = false;
    while (waitpid(Child, &Status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > Until) {
            kill(Child, SIGKILL);
            waitpid(Child, &Status, 0);
            Killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream In(ErrorsFile);
    std::string Errors((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (Killed) {
        return {-1, Errors};
    }
    return {WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status), Errors};
}

enum class Said { Nothing, OneLine, Report };  // a report: several lines, the first one checked

struct HostileCase {
    std::string Name;
    std::function<Image()> Make;  // none: Path is given as it is
    std::string Path;
    std::vector<std::string> Options;
    int Status;
    Said Shape;
    std::string Part;  // of what it says
};

TEST(HostileImages, EachEndsWithItsStatusAndItsReason)
{
    const std::string Directory = Temp("folder");
    std::filesystem::create_directories(Directory);
    const std::string Fifo = Temp("fifo");
    unlink(Fifo.c_str());
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    const std::string Huge = Temp("huge.elf");
    Idle().Write(Huge);
    std::filesystem::resize_file(Huge, 64 * 1024 * 1024 + 1);  // sparse: no disk to speak of
    const std::vector<std::string> Run = {"--offline", "--stop-after", "0.05"};
    const auto Spoilt = [](std::function<void(Image&)> Spoil) {
        return [Spoil] {
            Image I = Idle();
            Spoil(I);
            return I;
        };
    };
    const auto Sending = [](Transmit T) { return [T] { return imagewriter::Board(Sends(T)); }; };
    // A software interrupt at ResetAt (or in Thumb state at ResetAt + 8), its vector spinning or
    // (Returns) returning at once.
    const auto Interrupting = [](bool Returns, bool Thumb = false) {
        return [Returns, Thumb] {
            armcode::Program P(imagewriter::ResetAt);
            if (Thumb) {
                P.Emit(0xE28F0001);  // add r0, pc, #1: the next word but one, in Thumb state
                P.Emit(armcode::Bx(armcode::r0));
                P.Emit(armcode::thumb::Pair(armcode::thumb::Swi, armcode::thumb::BranchToSelf));
            } else {
                P.Emit(armcode::Swi);
                P.Emit(armcode::BranchToSelf);
            }
            Image I = imagewriter::Board(P);
            if (Returns) {
                auto Word = [&I](u32 At) { return I.Segments[0].Bytes.data() + At; };
                u32 Vector = 0, Balance = 0;
                std::memcpy(&Vector, Word(0x08), 4);
                std::memcpy(&Balance, Word(0x14), 4);
                const u32 Handler = armcode::MovsPc(armcode::lr);
                Balance -= Handler - Vector;  // the vector words still sum to 0
                std::memcpy(Word(0x08), &Handler, 4);
                std::memcpy(Word(0x14), &Balance, 4);
            }
            return I;
        };
    };

    const HostileCase Cases[] = {
        // Sound images for what the others spoil: they run and say nothing.
        {"sound", Idle, "", {"--mac", "02-00-00-00-00-07"}, 0, Said::Nothing, ""},
        {"sending", Sending({}), "", {}, 0, Said::Nothing, ""},
        // --stats paints the stacks only where they lie whole and aligned in the RAM.
        {"stack below the RAM", Spoilt([](Image& I) { I.Named("Stack_Top").Value = 0x20000000; }), "", {"--stats"}, 0,
         Said::Report, "deepest stack per mode: left out, a stack lies outside the RAM"},
        {"stack size not a word", Spoilt([](Image& I) { I.Named("UND_Stack_Size").Value = 2; }), "", {"--stats"}, 0,
         Said::Report, "deepest stack per mode: left out, a stack is not word-aligned"},
        {"stack top not a word", Spoilt([](Image& I) { I.Named("Stack_Top").Value = 0x40007FFE; }), "", {"--stats"},
         0, Said::Report, "deepest stack per mode: left out, a stack is not word-aligned"},
        // The EMAC's DMA reaching outside the Ethernet RAM stops the board.
        {"transmit descriptors in the local RAM", Sending({.Descriptors = LocalRam}), "", {}, 3, Said::Report,
         "transmit descriptor 0 at 0x40000000 outside the Ethernet RAM"},
        {"transmit status in the local RAM", Sending({.Status = LocalRam}), "", {}, 3, Said::Report,
         "transmit status 0 at 0x40000000 outside the Ethernet RAM"},
        {"transmit buffer in the local RAM", Sending({.Buffer = LocalRam}), "", {}, 3, Said::Report,
         "transmit buffer at 0x40000000"},
        // An exception whose handler spins stops the board; one whose handler returns is said once.
        {"software interrupt, the vector spins", Interrupting(false), "", {}, 3, Said::Report,
         "software interrupt at 0x00000040 in Supervisor mode\n  instruction 0xEF000000"},
        {"software interrupt in Thumb state, the vector spins", Interrupting(false, true), "", {}, 3, Said::Report,
         "software interrupt at 0x00000048 (Thumb) in Supervisor mode\n  instruction 0xDF00\n"},
        {"software interrupt, the handler returns", Interrupting(true), "", {}, 0, Said::OneLine,
         "software interrupt at 0x00000040 in Supervisor mode, taken at 0x08 (reported once)"},
        {"software interrupt, --stop-on-exception", Interrupting(true), "", {"--stop-on-exception"}, 3,
         Said::Report, "software interrupt at 0x00000040 in Supervisor mode\n  instruction 0xEF000000"},
        // A produce index beyond the ring stops the transmitter, the board goes on.
        {"produce index beyond the ring", Sending({.Produce = 5}), "", {}, 0, Said::OneLine,
         "transmit produce index 5 is beyond the ring of 2 descriptors: the transmitter stops"},
        {"beyond the ring, no last fragment", Sending({.Control = 59, .Produce = 5}), "", {}, 0, Said::OneLine,
         "transmit produce index 5 is beyond the ring"},
        // Files that are no image, or too large to be one.
        {"a folder", nullptr, Directory, {}, 1, Said::OneLine, "is not a regular file"},
        {"a pipe", nullptr, Fifo, {}, 1, Said::OneLine, "is not a regular file"},
        {"an endless device", nullptr, "/dev/zero", {}, 1, Said::OneLine, "is not a regular file"},
        {"the emulator's own memory", nullptr, "/proc/self/mem", {}, 1, Said::OneLine, "cannot read image"},
        {"larger than 64 MiB", nullptr, Huge, {}, 1, Said::OneLine, "larger than 64 MiB"},
        // Segments that do not describe one flash and one RAM.
        {"segments overlap in the flash",
         Spoilt([](Image& I) { I.Segments.push_back({0x7FE00000, 0x20, {1, 2, 3, 4}, 4}); }), "", {}, 1,
         Said::OneLine, "segments overlap"},
        {"segments overlap in the RAM",
         Spoilt([](Image& I) { I.Segments.push_back({LocalRam + 4, 0x10000, {1, 2, 3, 4}, 4}); }), "", {}, 1,
         Said::OneLine, "segments overlap"},
        {"memory size below file size", Spoilt([](Image& I) { I.Segments[1].MemorySize = 4; }), "", {}, 1,
         Said::OneLine, "a segment holds more bytes in the file than in memory"},
        // --mac needs a defined 6-byte data object with its initial value in the flash.
        {"--mac, symbol undefined",
         Spoilt([](Image& I) { I.Named("MachineMACAddr") = {"MachineMACAddr", 0, 6, 1, imagewriter::Undefined}; }),
         "", {"--mac", "02-00-00-00-00-07"}, 1, Said::OneLine, "MachineMACAddr is not defined"},
        {"--mac, absolute at 0",
         Spoilt([](Image& I) { I.Named("MachineMACAddr") = {"MachineMACAddr", 0, 6, 1, imagewriter::Absolute}; }),
         "", {"--mac", "02-00-00-00-00-07"}, 1, Said::OneLine, "MachineMACAddr is absolute"},
        {"--mac, 2-byte object", Spoilt([](Image& I) { I.Named("MachineMACAddr").Size = 2; }), "",
         {"--mac", "02-00-00-00-00-07"}, 1, Said::OneLine, "MachineMACAddr is 2 bytes, not 6"},
        {"--mac, code", Spoilt([](Image& I) { I.Named("MachineMACAddr") = {"MachineMACAddr", 0x38, 6, 2, 1}; }), "",
         {"--mac", "02-00-00-00-00-07"}, 1, Said::OneLine, "MachineMACAddr is not a data object"},
        // The capture never overwrites the image.
        {"capture onto the image", Idle, "", {"--pcap", "IMAGE"}, 1, Said::OneLine, "is the image"},
    };
    for (const HostileCase& Case : Cases) {
        std::string Path = Case.Path;
        if (Case.Make) {
            Path = Temp("image.elf");
            Case.Make().Write(Path);
        }
        std::vector<std::string> Arguments = {Path};
        Arguments.insert(Arguments.end(), Run.begin(), Run.end());
        for (const std::string& Option : Case.Options) {
            // The image by another path to the same file.
            Arguments.push_back(Option == "IMAGE" ? std::filesystem::path(Path).parent_path().string() + "/./" +
                                                        std::filesystem::path(Path).filename().string()
                                                  : Option);
        }
        const Outcome Got = RunEmulator(Arguments);
        EXPECT_EQ(Got.Status, Case.Status) << Case.Name << ": " << Got.Errors;
        switch (Case.Shape) {
        case Said::Nothing: EXPECT_EQ(Got.Errors, "") << Case.Name; break;
        case Said::OneLine:
            EXPECT_NE(Got.Errors.find(Case.Part), std::string::npos) << Case.Name << ": " << Got.Errors;
            EXPECT_EQ(Got.Errors.find('\n'), Got.Errors.size() - 1) << Case.Name << ": one line: " << Got.Errors;
            break;
        case Said::Report:
            EXPECT_NE(Got.Errors.find(Case.Part), std::string::npos) << Case.Name << ": " << Got.Errors;
            break;
        }
    }
    for (const std::string& Scratch : {Directory, Fifo, Huge, Temp("image.elf"), Temp("stderr.txt")}) {
        std::filesystem::remove(Scratch);
    }
}

// A start that fails leaves an existing file alone; a start that succeeds captures into it.
TEST(HostileImages, CaptureIsCreatedOnlyOnceTheStartHasSucceeded)
{
    const std::string Image = Temp("capture.elf");
    imagewriter::Board(Sends({})).Write(Image);
    const std::string Capture = Temp("kept.pcap");
    std::ofstream(Capture) << "an earlier capture";

    const int Taken = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(Taken, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof Address;
    ASSERT_EQ(bind(Taken, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    ASSERT_EQ(listen(Taken, 1), 0);
    ASSERT_EQ(getsockname(Taken, reinterpret_cast<sockaddr*>(&Address), &Size), 0);
    const std::string Port = std::to_string(ntohs(Address.sin_port));
    const Outcome Busy = RunEmulator({Image, "--offline", "--gdb", Port, "--pcap", Capture});
    close(Taken);
    EXPECT_EQ(Busy.Status, 1) << Busy.Errors;
    EXPECT_EQ(std::filesystem::file_size(Capture), std::string("an earlier capture").size()) << "left alone";

    const Outcome Ran = RunEmulator({Image, "--offline", "--stop-after", "0.05", "--pcap", Capture});
    EXPECT_EQ(Ran.Status, 0) << Ran.Errors;
    EXPECT_EQ(std::filesystem::file_size(Capture), 24U + 16U + 60U) << "the file header and the one frame sent";
    for (const std::string& Scratch : {Image, Capture, Temp("stderr.txt")}) {
        std::filesystem::remove(Scratch);
    }
}

// A broadcast frame into a receive ring whose descriptors or status lie outside the Ethernet RAM
// stops the board.
TEST(HostileImages, ReceiveOutsideTheEthernetRamStopsTheBoard)
{
    const std::pair<u32, u32> Rings[] = {{LocalRam, EthernetRam + 0x10}, {EthernetRam, LocalRam}};
    for (const auto& [Descriptors, Status] : Rings) {
        const Image I = imagewriter::Board(imagewriter::Stores({{EthernetRam, EthernetRam + 0x100},
                                                                {EthernetRam + 4, 0x800005FF},
                                                                {MAC1, 1},
                                                                {RxDescriptor, Descriptors},
                                                                {RxStatus, Status},
                                                                {RxDescriptorNumber, 1},
                                                                {RxFilterCtrl, 0x2},  // broadcast
                                                                {Command, 0x1}}));
        emu::ElfImage Parsed;
        std::string Error;
        ASSERT_TRUE(Parsed.Parse(I.File(), Error)) << Error;
        emu::Machine M(emu::MachineOptions{});
        M.ProgramFlash(Parsed.Flash());
        M.Reset();
        ASSERT_EQ(M.Run(1000), emu::StopReason::SliceEnd) << "set up";
        M.ReceiveFromWire(emu::FrameBytes(60, 0xFF));
        ASSERT_EQ(M.Run(2000), emu::StopReason::Exception) << "descriptors " << Descriptors;
        EXPECT_EQ(M.Exception()->Kind, "EMAC DMA error");
        EXPECT_NE(M.Exception()->Detail.find("outside the Ethernet RAM"), std::string::npos) << M.Exception()->Detail;
    }
}

}  // namespace
