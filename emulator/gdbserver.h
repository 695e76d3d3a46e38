// The GDB remote serial protocol on 127.0.0.1, for one debugger at a time: registers, memory,
// breakpoints, single step, continue and interrupt on the emulated board. The runner owns the
// machine's time; this class only answers packets and tells the runner what the debugger wants.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "emulator/machine.h"

namespace emu {

class GdbServer {
public:
    enum class Action { None, Continue, Step, Detach, Kill };

    ~GdbServer();
    bool Listen(std::uint16_t Port, std::string& Error);
    // Waits for the debugger to connect; false when StopFd (a stop signal) became readable first.
    bool Accept(int StopFd, std::string& Error);
    bool Connected() const { return Client >= 0; }
    int ClientDescriptor() const { return Client; }

    // Reads what the debugger has sent and answers it, until it asks to resume, detach or kill.
    // Blocks for input only when Wait is true (the machine is halted); while it runs, an
    // interrupt request (Ctrl-C in the debugger) shows through Interrupted.
    Action Serve(Machine& M, bool Wait);
    bool Interrupted() { return std::exchange(InterruptRequest, false); }

    // Stop replies: why the machine halted.
    void ReportSignal(int Signal);
    void ReportBreakpoint();

private:
    Action Handle(Machine& M, const std::string& Packet);
    void Send(const std::string& Payload);
    void Disconnect();
    int Listener = -1;
    int Client = -1;
    std::string Input;
    bool InterruptRequest = false;
};

}  // namespace emu
