// The GDB remote serial protocol on 127.0.0.1, for one debugger at a time: registers, memory,
// breakpoints, single step, continue and interrupt on the emulated board. The runner owns the
// machine's time and its waits; this class never blocks: it answers what has arrived, queues its
// replies, and tells the runner what the debugger wants.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "emulator/machine.h"

namespace emu {

class GdbServer {
public:
    enum class Action { None, Attach, Continue, Step, Detach, Kill };

    // The longest packet taken (its payload), as qSupported advertises it in hexadecimal; a longer
    // one is refused whole and never held.
    static constexpr std::size_t PacketSize = 0x4000;
    // The most bytes a read or write of memory moves: its reply or packet fits PacketSize.
    static constexpr u32 MaxTransfer = 4096;
    // Read from the debugger at one time: the work one Serve does between two slices of the board.
    static constexpr std::size_t ChunkSize = 4096;
    // Replies queued beyond what the socket holds: a debugger this far behind is let go.
    static constexpr std::size_t OutputLimit = 64 * 1024;

    ~GdbServer();
    bool Listen(std::uint16_t Port, std::string& Error);
    // Waits for the first debugger to connect; false when StopFd (a stop signal) became readable
    // first, or with Error set.
    bool Accept(int StopFd, std::string& Error);
    bool Connected() const { return Client >= 0 && !Lost; }

    // The descriptors to wait on (at most 2 into Fds): the listener, for the next debugger or one
    // to turn away, and the client, for its packets and, while replies are queued, room for them.
    std::size_t Watch(pollfd* Fds) const;
    // Work that needs no wait: arrived bytes not yet answered, or a debugger lost on a reply.
    bool Pending() const { return Lost || Parsed < Input.size(); }

    // Takes a debugger that connected (Attach) and turns away any other while one is attached,
    // sends what is queued, reads at most ChunkSize bytes and answers their packets, up to the
    // first that resumes, detaches or kills, or an interrupt request (Ctrl-C in the debugger),
    // which shows through Interrupted. A debugger gone or let go is a Detach, its breakpoints
    // removed.
    Action Serve(Machine& M);
    bool Interrupted() { return std::exchange(InterruptRequest, false); }

    // Stop replies: why the machine halted.
    void ReportSignal(int Signal);
    void ReportBreakpoint();

    // What the server has to say: a debugger turned away or let go.
    std::function<void(const std::string& Text)> OnReport;

    // What the debugger did to the board, for a record of the run: memory written (Address,
    // Data of Size bytes), a register written (Address its number, 16 the CPSR; Size its value),
    // memory read (a peripheral's read has side effects on the chip).
    enum class Change : std::uint8_t { MemoryWrite, RegisterWrite, MemoryRead };
    std::function<void(Change What, u32 Address, u32 Size, const std::uint8_t* Data)> OnChange;

private:
    // A packet's arguments, as the one parser reads them for its kind.
    struct Arguments {
        u32 Address = 0;  // the address, the register number, or the offset into a document
        u32 Length = 0;
        bool HasAddress = false;
        std::string Bytes;  // hexadecimal data, decoded
    };
    using Answer = Action (GdbServer::*)(Machine& M, const Arguments& Given);
    struct PacketKind;
    static const PacketKind Kinds[];
    static bool ParseArguments(const PacketKind& Kind, std::string_view Text, Arguments& Given);

    void Take(int Fd);
    bool HungUp() const;
    void TurnAway(int Fd);
    Action Leave(Machine& M);
    Action Consume(Machine& M, char Byte);
    Action Handle(Machine& M, std::string_view Packet);
    void Send(std::string_view Reply);
    void Queue(std::string_view Bytes);
    void Drain();
    void Disconnect();

    void WriteRegisterOf(Machine& M, unsigned Number, u32 Value);
    Action ReadRegisters(Machine& M, const Arguments& Given);
    Action WriteRegisters(Machine& M, const Arguments& Given);
    Action ReadRegister(Machine& M, const Arguments& Given);
    Action WriteRegister(Machine& M, const Arguments& Given);
    Action ReadMemory(Machine& M, const Arguments& Given);
    Action WriteMemory(Machine& M, const Arguments& Given);
    Action Continue(Machine& M, const Arguments& Given);
    Action Step(Machine& M, const Arguments& Given);
    Action InsertBreakpoint(Machine& M, const Arguments& Given);
    Action RemoveBreakpoint(Machine& M, const Arguments& Given);
    Action Kill(Machine& M, const Arguments& Given);
    Action Detach(Machine& M, const Arguments& Given);
    Action TargetDescription(Machine& M, const Arguments& Given);

    int Listener = -1;
    int Client = -1;
    bool Lost = false;  // a reply could not be queued: the debugger is let go at the next Serve
    bool InterruptRequest = false;
    bool TurnedAway = false;  // said for the debugger attached

    // Received bytes, at most one chunk; Parsed of them are consumed.
    std::string Input;
    std::size_t Parsed = 0;
    // The packet being received: "$payload#xx", its payload held up to PacketSize.
    enum class Framing : std::uint8_t { Idle, Payload, SumHigh, SumLow };
    Framing State = Framing::Idle;
    std::string Payload;
    bool Overlong = false;
    unsigned PayloadSum = 0;
    int GivenHigh = 0;

    std::string Output;
    std::set<u32> Breakpoints;  // the debugger's, removed when it leaves
};

}  // namespace emu
