/*
 * Turns the byte stream of one debugger connection into calls on the machine and answers in GDB's
 * packet format. Listen must succeed before Accept, and Accept before Serve has anything to read.
 * Serve gathers bytes in Input, cuts whole packets off its front, verifies and acknowledges them,
 * and passes each payload to Handle, which replies through Send and returns an action. Any action
 * but None ends Serve, so the caller can run, step or stop the machine and later report the halt.
 * Disconnect drops the client and its unread input, while the listening socket stays open for
 * another Accept.
 */
#include "emulator/gdbserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/hexdigit.h"

namespace emu {

namespace {

constexpr unsigned CpsrNumber = 16;  // after r0..r15, as the target description lists them

// The registers GDB is to expect: the ARM core feature alone, so that the 'g' packet is r0..r15
// and the CPSR, without the FPA registers of GDB's default ARM layout.
constexpr const char* TargetDescription =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "  <architecture>arm</architecture>\n"
    "  <feature name=\"org.gnu.gdb.arm.core\">\n"
    "    <reg name=\"r0\" bitsize=\"32\"/>\n    <reg name=\"r1\" bitsize=\"32\"/>\n"
    "    <reg name=\"r2\" bitsize=\"32\"/>\n    <reg name=\"r3\" bitsize=\"32\"/>\n"
    "    <reg name=\"r4\" bitsize=\"32\"/>\n    <reg name=\"r5\" bitsize=\"32\"/>\n"
    "    <reg name=\"r6\" bitsize=\"32\"/>\n    <reg name=\"r7\" bitsize=\"32\"/>\n"
    "    <reg name=\"r8\" bitsize=\"32\"/>\n    <reg name=\"r9\" bitsize=\"32\"/>\n"
    "    <reg name=\"r10\" bitsize=\"32\"/>\n    <reg name=\"r11\" bitsize=\"32\"/>\n"
    "    <reg name=\"r12\" bitsize=\"32\"/>\n"
    "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "    <reg name=\"lr\" bitsize=\"32\"/>\n"
    "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "    <reg name=\"cpsr\" bitsize=\"32\"/>\n"
    "  </feature>\n"
    "</target>\n";

constexpr char HexDigits[] = "0123456789abcdef";

// Two digits always, so 0x0A becomes "0a"; the protocol relies on this fixed width to find byte
// boundaries.
void AppendHexByte(std::string& Out, std::uint8_t Byte)
{
    Out.push_back(HexDigits[Byte >> 4]);
    Out.push_back(HexDigits[Byte & 15]);
}

// Little-endian, as the target stores it.
void AppendWord(std::string& Out, u32 Value)
{
    // The lowest byte goes first: 0x12345678 is sent as "78563412".
    for (int i = 0; i < 4; ++i) {
        AppendHexByte(Out, static_cast<std::uint8_t>(Value >> (8 * i)));
    }
}

// Reads digits from At and leaves At on the first character that is none, so that callers can test
// for the separator there. In "m1000,4", At goes from 1 to 5 and Value is 0x1000. False when there
// is no digit at all. Beyond eight digits the upper ones are shifted out and the low 32 bits
// remain.
bool ParseHexNumber(const std::string& Text, std::size_t& At, u32& Value)
{
    const std::size_t Start = At;
    Value = 0;
    while (At < Text.size() && HexDigitValue(Text[At]) >= 0) {
        Value = Value << 4 | static_cast<u32>(HexDigitValue(Text[At]));
        ++At;
    }
    return At > Start;
}

// Decodes digit pairs from At to the end of Text. No digits at all is a success with empty Bytes,
// so callers check the size they need.
bool ParseHexBytes(const std::string& Text, std::size_t At, std::vector<std::uint8_t>& Bytes)
{
    Bytes.clear();
    for (; At + 1 < Text.size(); At += 2) {
        const int High = HexDigitValue(Text[At]);
        const int Low = HexDigitValue(Text[At + 1]);
        if (High < 0 || Low < 0) {
            return false;
        }
        Bytes.push_back(static_cast<std::uint8_t>(High * 16 + Low));
    }
    // A single digit left over stops the loop one short of the end, and an At beyond the end never
    // matches; both are refused.
    return At == Text.size();
}

// The reverse of AppendWord: bytes 78 56 34 12 give 0x12345678. The caller makes sure that four
// bytes exist from At on.
u32 WordOf(const std::vector<std::uint8_t>& Bytes, std::size_t At)
{
    return u32{Bytes[At]} | u32{Bytes[At + 1]} << 8 | u32{Bytes[At + 2]} << 16 | u32{Bytes[At + 3]} << 24;
}

// Callers check Number against CpsrNumber first: Machine::Register keeps only the low four bits,
// so 17 would quietly read r1.
u32 ReadRegister(const Machine& M, unsigned Number) { return Number == CpsrNumber ? M.Cpsr() : M.Register(Number); }

void WriteRegister(Machine& M, unsigned Number, u32 Value)
{
    if (Number == CpsrNumber) {
        M.SetCpsr(Value);
    } else {
        M.SetRegister(Number, Value);
    }
}

}  // namespace

GdbServer::~GdbServer()
{
    Disconnect();
    if (Listener >= 0) {
        close(Listener);
    }
}

bool GdbServer::Listen(std::uint16_t Port, std::string& Error)
{
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Listener < 0) {
        Error = std::string("cannot open a socket for GDB: ") + std::strerror(errno);
        return false;
    }
    const int On = 1;
    // Lets a restarted emulator bind the port again while connections of the previous run are
    // still in TIME_WAIT.
    setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(Port);
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The error text is built before close, which could overwrite errno.
    if (bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) < 0 || listen(Listener, 1) < 0) {
        Error = "cannot serve GDB on 127.0.0.1:" + std::to_string(Port) + ": " + std::strerror(errno);
        close(Listener);
        // Marks the socket as gone, so that the destructor does not close the same descriptor
        // number again.
        Listener = -1;
        return false;
    }
    return true;
}

// False with Error untouched means that StopFd ended the wait; the failures below set Error.
bool GdbServer::Accept(int StopFd, std::string& Error)
{
    pollfd Waiting[2] = {{Listener, POLLIN, 0}, {StopFd, POLLIN, 0}};
    for (;;) {
        // Without a StopFd only the first entry is polled, and the revents of the second keeps its
        // initial 0 in the test below.
        if (poll(Waiting, StopFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Error = std::string("waiting for GDB: ") + std::strerror(errno);
            return false;
        }
        // Tested before the listener, so a stop wins when a debugger connects at the same moment.
        if ((Waiting[1].revents & POLLIN) != 0) {
            return false;
        }
        if ((Waiting[0].revents & POLLIN) != 0) {
            break;
        }
    }
    Client = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (Client < 0) {
        Error = std::string("accepting GDB: ") + std::strerror(errno);
        return false;
    }
    const int On = 1;
    // The protocol is an exchange of tiny packets; Nagle's algorithm would hold some of them back
    // and make every step slow.
    setsockopt(Client, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
    return true;
}

void GdbServer::Disconnect()
{
    if (Client >= 0) {
        close(Client);
        Client = -1;
    }
    // Half a packet from this debugger must not be joined to the first bytes of the next one.
    Input.clear();
}

// Frames the payload as "$payload#xx", where xx is the sum of the payload bytes modulo 256. "OK"
// is 0x4F + 0x4B = 0x9A and goes out as "$OK#9a"; an empty payload becomes "$#00", which tells GDB
// that a request is not supported.
void GdbServer::Send(const std::string& Payload)
{
    unsigned Sum = 0;
    for (char Ch : Payload) {
        Sum += static_cast<unsigned char>(Ch);
    }
    std::string Packet = "$" + Payload + "#";
    AppendHexByte(Packet, static_cast<std::uint8_t>(Sum));
    std::size_t Done = 0;
    while (Client >= 0 && Done < Packet.size()) {
        // The socket may take only part of the packet, so the loop goes on from Done. MSG_NOSIGNAL
        // turns a closed connection into an error return where SIGPIPE would end the process.
        const ssize_t Sent = send(Client, Packet.data() + Done, Packet.size() - Done, MSG_NOSIGNAL);
        if (Sent < 0 && errno == EINTR) {
            continue;
        }
        if (Sent <= 0) {
            Disconnect();
            return;
        }
        Done += static_cast<std::size_t>(Sent);
    }
}

void GdbServer::ReportSignal(int Signal)
{
    std::string Reply = "S";
    // Signal 5 (SIGTRAP) gives "S05"; only the low byte of the number is sent.
    AppendHexByte(Reply, static_cast<std::uint8_t>(Signal));
    Send(Reply);
}

// The swbreak reason, announced in the qSupported reply, tells GDB that the PC already stands at
// the breakpoint and needs no adjustment.
void GdbServer::ReportBreakpoint() { Send("T05swbreak:;"); }

GdbServer::Action GdbServer::Serve(Machine& M, bool Wait)
{
    while (Client >= 0) {
        // Whole packets first: "$payload#xx"; a lone 0x03 is an interrupt request.
        while (!Input.empty()) {
            if (Input[0] == '\x03') {
                InterruptRequest = true;
                Input.erase(0, 1);
                continue;
            }
            if (Input[0] != '$') {
                Input.erase(0, 1);  // acknowledgements and noise
                continue;
            }
            const std::size_t Hash = Input.find('#');
            // Both checksum digits must have arrived. "$g#67" has its '#' at 2 and five
            // characters, so it is complete; "$g#6" waits for more input.
            if (Hash == std::string::npos || Hash + 2 >= Input.size()) {
                break;
            }
            // A copy, because the packet is erased from Input before Handle runs, and a detach
            // clears Input altogether.
            const std::string Payload = Input.substr(1, Hash - 1);
            unsigned Sum = 0;
            for (char Ch : Payload) {
                Sum += static_cast<unsigned char>(Ch);
            }
            const int Given = HexDigitValue(Input[Hash + 1]) * 16 + HexDigitValue(Input[Hash + 2]);
            Input.erase(0, Hash + 3);
            if (Given != static_cast<int>(Sum & 0xFF)) {
                // Asks GDB to send the packet again; the damaged one is already gone from Input.
                send(Client, "-", 1, MSG_NOSIGNAL);
                continue;
            }
            send(Client, "+", 1, MSG_NOSIGNAL);
            const Action Wanted = Handle(M, Payload);
            if (Wanted != Action::None) {
                return Wanted;
            }
        }
        // While the machine runs, an interrupt goes back to the caller at once, to be fetched with
        // Interrupted. While it is halted there is nothing to interrupt, and the wait for packets
        // goes on.
        if (InterruptRequest && !Wait) {
            return Action::None;
        }
        pollfd Readable{Client, POLLIN, 0};
        // A timeout of 0 only looks for input, so a running machine is not held up; -1 sleeps
        // until the debugger sends something.
        const int Ready = poll(&Readable, 1, Wait ? -1 : 0);
        if (Ready < 0 && errno == EINTR) {
            continue;
        }
        if (Ready <= 0) {
            return Action::None;
        }
        char Buffer[4096];
        const ssize_t Got = recv(Client, Buffer, sizeof Buffer, 0);
        if (Got <= 0) {
            Disconnect();
            return Action::Detach;
        }
        Input.append(Buffer, static_cast<std::size_t>(Got));
    }
    return Action::Detach;
}

// Carries out one payload, whose first character selects the command. At starts at 1, just past
// it. An empty reply means "not supported" to GDB, while E replies report a failed request.
GdbServer::Action GdbServer::Handle(Machine& M, const std::string& Packet)
{
    const char Kind = Packet.empty() ? '\0' : Packet[0];
    std::size_t At = 1;
    u32 Address = 0;
    u32 Length = 0;
    std::vector<std::uint8_t> Bytes;
    switch (Kind) {
    case '?': Send("S05"); return Action::None;
    case 'g': {
        std::string Reply;
        for (unsigned Number = 0; Number <= CpsrNumber; ++Number) {
            AppendWord(Reply, ReadRegister(M, Number));
        }
        Send(Reply);
        return Action::None;
    }
    case 'G':
        // Needs 17 registers of 4 bytes, 68 bytes or 136 digits; longer data is accepted and the
        // rest ignored. The check comes before the first write, so a malformed packet changes no
        // register.
        if (!ParseHexBytes(Packet, 1, Bytes) || Bytes.size() < 4 * (CpsrNumber + 1)) {
            Send("E01");
            return Action::None;
        }
        for (unsigned Number = 0; Number <= CpsrNumber; ++Number) {
            WriteRegister(M, Number, WordOf(Bytes, 4 * Number));
        }
        Send("OK");
        return Action::None;
    case 'p':
        if (!ParseHexNumber(Packet, At, Address) || Address > CpsrNumber) {
            Send("E01");
            return Action::None;
        } else {
            std::string Reply;
            AppendWord(Reply, ReadRegister(M, Address));
            Send(Reply);
        }
        return Action::None;
    case 'P':
        if (!ParseHexNumber(Packet, At, Address) || Address > CpsrNumber || At >= Packet.size() || Packet[At] != '=' ||
            !ParseHexBytes(Packet, At + 1, Bytes) || Bytes.size() != 4) {
            Send("E01");
            return Action::None;
        }
        WriteRegister(M, Address, WordOf(Bytes, 0));
        Send("OK");
        return Action::None;
    case 'm':
        // The order of the tests matters: the number stops At at the comma, the bounds check
        // guards the access, and At++ steps over the comma to the length. 4096 bytes become 8192
        // digits, within the announced packet size of 0x4000 (16384).
        if (!ParseHexNumber(Packet, At, Address) || At >= Packet.size() || Packet[At++] != ',' ||
            !ParseHexNumber(Packet, At, Length) || Length > 4096) {
            Send("E01");
            return Action::None;
        }
        Bytes.resize(Length);
        if (!M.ReadMemory(Address, Bytes.data(), Length)) {
            Send("E14");
            return Action::None;
        } else {
            std::string Reply;
            for (std::uint8_t Byte : Bytes) {
                AppendHexByte(Reply, Byte);
            }
            Send(Reply);
        }
        return Action::None;
    case 'M': {
        const std::size_t Colon = Packet.find(':');
        // In "M1000,2:abcd" the data after the colon must decode to exactly the announced 2 bytes.
        if (!ParseHexNumber(Packet, At, Address) || At >= Packet.size() || Packet[At++] != ',' ||
            !ParseHexNumber(Packet, At, Length) || Colon == std::string::npos ||
            !ParseHexBytes(Packet, Colon + 1, Bytes) || Bytes.size() != Length) {
            Send("E01");
            return Action::None;
        }
        // WriteMemory takes flash and RAM addresses but refuses peripheral registers, which gives
        // the E14 reply.
        Send(M.WriteMemory(Address, Bytes.data(), Length) ? "OK" : "E14");
        return Action::None;
    }
    case 'c':
    case 's':
        // The address is optional: a bare "c" or "s" has no digits, and the PC stays as it is. No
        // reply is sent here, since GDB waits for the stop reply once the machine halts again.
        if (ParseHexNumber(Packet, At, Address)) {
            M.SetRegister(15, Address);
        }
        InterruptRequest = false;  // one sent while halted asked for nothing
        return Kind == 'c' ? Action::Continue : Action::Step;
    case 'Z':
    case 'z': {
        // Software and hardware breakpoints alike stop the core before the instruction; the
        // image's memory is never touched for them.
        const char Type = Packet.size() > 1 ? Packet[1] : '\0';
        At = 2;
        // Other types, the watchpoints among them, get the empty reply. What follows the address,
        // the breakpoint's kind, is not read.
        if ((Type != '0' && Type != '1') || At >= Packet.size() || Packet[At++] != ',' ||
            !ParseHexNumber(Packet, At, Address)) {
            Send("");
            return Action::None;
        }
        if (Kind == 'Z') {
            M.AddBreakpoint(Address);
        } else {
            M.RemoveBreakpoint(Address);
        }
        Send("OK");
        return Action::None;
    }
    case 'k': return Action::Kill;
    case 'D':
        // The reply has to leave before Disconnect closes the socket.
        Send("OK");
        Disconnect();
        return Action::Detach;
    // Accepted without effect, as the thread queries below report a single thread.
    case 'H':
    case 'T': Send("OK"); return Action::None;
    case 'q':
        if (Packet.starts_with("qSupported")) {
            Send("PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+");
        } else if (Packet.starts_with("qXfer:features:read:target.xml:")) {
            At = std::string_view("qXfer:features:read:target.xml:").size();
            u32 Offset = 0;
            if (!ParseHexNumber(Packet, At, Offset) || At >= Packet.size() || Packet[At++] != ',' ||
                !ParseHexNumber(Packet, At, Length)) {
                Send("E01");
                return Action::None;
            }
            const std::string Description = TargetDescription;
            if (Offset >= Description.size()) {
                Send("l");
            } else {
                const std::string Part = Description.substr(Offset, Length);
                // "m" says that more follows and "l" that this is the last part; substr shortens a
                // part at the end. With a text of 100 bytes, "0,28" (40 bytes) gives "m" and 40
                // bytes, and "50,28" gives "l" and the last 20. The description must stay free of
                // '#', '$', '}' and '*', which this reply would have to escape.
                Send((Offset + Part.size() >= Description.size() ? "l" : "m") + Part);
            }
        } else if (Packet == "qC") {
            Send("QC1");
        } else if (Packet == "qfThreadInfo") {
            Send("m1");
        } else if (Packet == "qsThreadInfo") {
            Send("l");
        } else if (Packet == "qAttached") {
            // Says that GDB attached to something already running, so quitting the debugger
            // detaches and does not kill.
            Send("1");
        } else if (Packet == "qOffsets") {
            // The image runs at the addresses it was linked for, so GDB shifts no section.
            Send("Text=0;Data=0;Bss=0");
        } else if (Packet.starts_with("qSymbol")) {
            Send("OK");
        } else {
            Send("");
        }
        return Action::None;
    // Also takes the empty packet. For commands refused here, such as vCont or X, GDB falls back
    // to the simpler c, s and M.
    default: Send(""); return Action::None;
    }
}

}  // namespace emu
