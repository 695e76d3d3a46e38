/*
 * Serves GDB's remote protocol to one debugger at a time over a loopback TCP socket. Each call of
 * Serve takes or turns away connections, flushes Output, reads a chunk into Input and feeds it
 * byte by byte to Consume, which strips the framing and hands whole packets to Handle. Handle
 * looks the packet up in Kinds, has ParseArguments check what follows the name, and lets the row's
 * method answer through Send and Queue. The Action returned tells the caller what to do with the
 * machine. A broken connection only sets Lost; Serve then calls Leave, which has the Machine
 * needed to remove the breakpoints.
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

#include "port/hostlib/hexdigit.h"

namespace emu {

namespace {

using hostlib::HexDigitValue;

constexpr unsigned CpsrNumber = 16;  // after r0..r15, as the target description lists them

// The registers GDB is to expect: the ARM core feature alone, so that the 'g' packet is r0..r15
// and the CPSR, without the FPA registers of GDB's default ARM layout.
constexpr const char* TargetDescriptionXml =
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
// 17 registers of 4 bytes, 68 in all. WriteRegisters reads that much without a check of its own
// and relies on ParseArguments having demanded it.
constexpr std::size_t RegisterFileSize = 4 * (CpsrNumber + 1);

void AppendHexByte(std::string& Out, std::uint8_t Byte)
{
    Out.push_back(HexDigits[Byte >> 4]);
    Out.push_back(HexDigits[Byte & 15]);
}

// Little-endian, as the target stores it.
void AppendWord(std::string& Out, u32 Value)
{
    for (int i = 0; i < 4; ++i) {
        AppendHexByte(Out, static_cast<std::uint8_t>(Value >> (8 * i)));
    }
}

// Reads four bytes from At without a bounds check, so callers need a size ParseArguments has
// checked. Each char goes through uint8_t first, since a signed one would spread its sign into the
// upper bits. The bytes 78 56 34 12 give 0x12345678.
u32 WordOf(std::string_view Bytes, std::size_t At)
{
    const auto Byte = [&](std::size_t i) { return u32{static_cast<std::uint8_t>(Bytes[At + i])}; };
    return Byte(0) | Byte(1) << 8 | Byte(2) << 16 | Byte(3) << 24;
}

// Number runs from 0 to CpsrNumber: 16 is the CPSR, which the machine reads and writes by calls of
// its own.
u32 ReadRegisterOf(const Machine& M, unsigned Number) { return Number == CpsrNumber ? M.Cpsr() : M.Register(Number); }

void SetRegisterOf(Machine& M, unsigned Number, u32 Value)
{
    if (Number == CpsrNumber) {
        M.SetCpsr(Value);
    } else {
        M.SetRegister(Number, Value);
    }
}

// A hexadecimal number from the front of Text; refused without a digit or past 32 bits.
bool TakeHex(std::string_view& Text, u32& Value)
{
    std::size_t Digits = 0;
    Value = 0;
    for (; Digits < Text.size() && HexDigitValue(Text[Digits]) >= 0; ++Digits) {
        // Tested before the shift: above 0x0FFFFFFF the top four bits are in use and one more
        // digit would push them out. Leading zeros do not count, so 000000001 is accepted although
        // it has nine digits.
        if (Value > 0x0FFFFFFFU) {
            return false;
        }
        Value = Value << 4 | static_cast<u32>(HexDigitValue(Text[Digits]));
    }
    // Only the digits are removed, so the caller goes on at the separator. Without a digit nothing
    // is removed and the result is false.
    Text.remove_prefix(Digits);
    return Digits > 0;
}

bool TakeChar(std::string_view& Text, char Ch)
{
    if (Text.empty() || Text.front() != Ch) {
        return false;
    }
    Text.remove_prefix(1);
    return true;
}

// The rest of Text as hexadecimal bytes.
bool TakeBytes(std::string_view Text, std::string& Bytes)
{
    if (Text.size() % 2 != 0) {
        return false;
    }
    Bytes.clear();
    for (std::size_t At = 0; At < Text.size(); At += 2) {
        const int High = HexDigitValue(Text[At]);
        const int Low = HexDigitValue(Text[At + 1]);
        if (High < 0 || Low < 0) {
            // Bytes keeps what was decoded so far; Handle drops the whole Arguments when parsing
            // fails, so a partial result is not used.
            return false;
        }
        Bytes.push_back(static_cast<char>(High * 16 + Low));
    }
    return true;
}

// What follows a packet's name, by kind.
enum class Shape : std::uint8_t {
    Nothing,        // whatever follows is not read
    Register,       // n
    RegisterValue,  // n=value, one word in the target's order
    Registers,      // the register file, r0..r15 and the CPSR
    Memory,         // address,length: at most MaxTransfer bytes, not wrapping past the top
    MemoryData,     // address,length:data, as Memory, with exactly length bytes of data
    Span,           // offset,length into a document
    ResumeAt,       // [address]
    Breakpoint,     // ,address[,kind...]
};

// Whole: the packet is the name and nothing more. Prefix: what follows the name goes to
// ParseArguments.
enum class Match : std::uint8_t { Whole, Prefix };

}  // namespace

// One row of Kinds: how a packet is recognised, how its arguments are read, and either the method
// that answers or a fixed reply. Handle takes the first row that matches, so a prefix that begins
// another row's name has to stand after that row or it would swallow its packets.
struct GdbServer::PacketKind {
    std::string_view Name;
    Match Matching;
    Shape Takes;
    Answer Answering;        // nullptr: Reply is the whole answer
    std::string_view Reply;
};

static_assert(GdbServer::PacketSize == 0x4000, "qSupported below advertises PacketSize=4000");
// Each byte read becomes two hex digits, and '$', '#' and the two checksum digits make the 4.
static_assert(2 * GdbServer::MaxTransfer + 4 <= GdbServer::PacketSize, "a memory reply fits a packet");

// Every packet served; anything else is answered empty, as not offered. Software and hardware
// breakpoints alike stop the core before the instruction; the image's memory is never touched.
const GdbServer::PacketKind GdbServer::Kinds[] = {
    {"?", Match::Whole, Shape::Nothing, nullptr, "S05"},
    {"g", Match::Whole, Shape::Nothing, &GdbServer::ReadRegisters, ""},
    {"G", Match::Prefix, Shape::Registers, &GdbServer::WriteRegisters, ""},
    {"p", Match::Prefix, Shape::Register, &GdbServer::ReadRegister, ""},
    {"P", Match::Prefix, Shape::RegisterValue, &GdbServer::WriteRegister, ""},
    {"m", Match::Prefix, Shape::Memory, &GdbServer::ReadMemory, ""},
    {"M", Match::Prefix, Shape::MemoryData, &GdbServer::WriteMemory, ""},
    {"c", Match::Prefix, Shape::ResumeAt, &GdbServer::Continue, ""},
    {"s", Match::Prefix, Shape::ResumeAt, &GdbServer::Step, ""},
    {"Z0", Match::Prefix, Shape::Breakpoint, &GdbServer::InsertBreakpoint, ""},
    {"Z1", Match::Prefix, Shape::Breakpoint, &GdbServer::InsertBreakpoint, ""},
    {"z0", Match::Prefix, Shape::Breakpoint, &GdbServer::RemoveBreakpoint, ""},
    {"z1", Match::Prefix, Shape::Breakpoint, &GdbServer::RemoveBreakpoint, ""},
    {"k", Match::Prefix, Shape::Nothing, &GdbServer::Kill, ""},
    {"D", Match::Prefix, Shape::Nothing, &GdbServer::Detach, ""},
    {"H", Match::Prefix, Shape::Nothing, nullptr, "OK"},
    {"T", Match::Prefix, Shape::Nothing, nullptr, "OK"},
    {"qSupported", Match::Prefix, Shape::Nothing, nullptr, "PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+"},
    {"qXfer:features:read:target.xml:", Match::Prefix, Shape::Span, &GdbServer::TargetDescription, ""},
    {"qC", Match::Whole, Shape::Nothing, nullptr, "QC1"},
    {"qfThreadInfo", Match::Whole, Shape::Nothing, nullptr, "m1"},
    {"qsThreadInfo", Match::Whole, Shape::Nothing, nullptr, "l"},
    {"qAttached", Match::Whole, Shape::Nothing, nullptr, "1"},
    {"qOffsets", Match::Whole, Shape::Nothing, nullptr, "Text=0;Data=0;Bss=0"},
    {"qSymbol", Match::Prefix, Shape::Nothing, nullptr, "OK"},
};

// The one reader of arguments: every number at most 32 bits, every memory range inside the
// address space and within MaxTransfer, every register one the target description lists.
bool GdbServer::ParseArguments(const PacketKind& Kind, std::string_view Text, Arguments& Given)
{
    switch (Kind.Takes) {
    case Shape::Nothing: return true;
    case Shape::Register: return TakeHex(Text, Given.Address) && Given.Address <= CpsrNumber && Text.empty();
    case Shape::RegisterValue:
        return TakeHex(Text, Given.Address) && Given.Address <= CpsrNumber && TakeChar(Text, '=') &&
               TakeBytes(Text, Given.Bytes) && Given.Bytes.size() == 4;
    // At least 68 bytes; a longer register file is accepted and the excess is not read.
    case Shape::Registers: return TakeBytes(Text, Given.Bytes) && Given.Bytes.size() >= RegisterFileSize;
    case Shape::Span:
        return TakeHex(Text, Given.Address) && TakeChar(Text, ',') && TakeHex(Text, Given.Length) && Text.empty();
    case Shape::Memory:
    case Shape::MemoryData:
        // The range's last byte is Address + Length - 1, and the test subtracts so that it cannot
        // overflow itself. With Address 0xFFFFFFFC a Length of 4 passes, as the bound is
        // 0xFFFFFFFC, and 5 is refused, as it is 0xFFFFFFFB. Length 0 is let through first,
        // because Length - 1 would wrap.
        if (!TakeHex(Text, Given.Address) || !TakeChar(Text, ',') || !TakeHex(Text, Given.Length) ||
            Given.Length > MaxTransfer || (Given.Length > 0 && Given.Address > UINT32_MAX - (Given.Length - 1))) {
            return false;
        }
        if (Kind.Takes == Shape::Memory) {
            return Text.empty();
        }
        // The data must match the announced length exactly: WriteMemory passes Length on to the
        // machine with a pointer into Bytes.
        return TakeChar(Text, ':') && TakeBytes(Text, Given.Bytes) && Given.Bytes.size() == Given.Length;
    case Shape::ResumeAt:
        // Noted before TakeHex uses up Text; afterwards an address given and none given would look
        // alike.
        Given.HasAddress = !Text.empty();
        return Text.empty() || (TakeHex(Text, Given.Address) && Text.empty());
    case Shape::Breakpoint:
        // What follows the second comma, the breakpoint's kind, is not read, but anything other
        // than a comma after the address is refused.
        return TakeChar(Text, ',') && TakeHex(Text, Given.Address) && (Text.empty() || Text.front() == ',');
    }
    return false;
}

// Answers one unframed packet. Bad arguments get E01 and change nothing in the machine, since
// parsing is complete before a method runs; a packet that matches no row gets the empty reply.
GdbServer::Action GdbServer::Handle(Machine& M, std::string_view Packet)
{
    for (const PacketKind& Kind : Kinds) {
        if (Kind.Matching == Match::Whole ? Packet != Kind.Name : !Packet.starts_with(Kind.Name)) {
            continue;
        }
        Arguments Given;
        if (!ParseArguments(Kind, Packet.substr(Kind.Name.size()), Given)) {
            Send("E01");
            return Action::None;
        }
        if (Kind.Answering == nullptr) {
            Send(Kind.Reply);
            return Action::None;
        }
        // The method sends its own reply. Continue and Step send none: GDB waits until
        // ReportSignal or ReportBreakpoint tells it of the stop. Packet may be a view of Payload,
        // which Detach clears by way of Disconnect, so do not read it after this call.
        return (this->*Kind.Answering)(M, Given);
    }
    Send("");
    return Action::None;
}

GdbServer::Action GdbServer::ReadRegisters(Machine& M, const Arguments&)
{
    std::string Reply;
    for (unsigned Number = 0; Number <= CpsrNumber; ++Number) {
        AppendWord(Reply, ReadRegisterOf(M, Number));
    }
    Send(Reply);
    return Action::None;
}

// Register writes by the debugger go through here, also the PC given with a resume, so that
// OnChange hears of each one after it is made.
void GdbServer::WriteRegisterOf(Machine& M, unsigned Number, u32 Value)
{
    SetRegisterOf(M, Number, Value);
    if (OnChange) {
        OnChange(Change::RegisterWrite, Number, Value, nullptr);
    }
}

GdbServer::Action GdbServer::WriteRegisters(Machine& M, const Arguments& Given)
{
    for (unsigned Number = 0; Number <= CpsrNumber; ++Number) {
        WriteRegisterOf(M, Number, WordOf(Given.Bytes, 4 * Number));
    }
    Send("OK");
    return Action::None;
}

GdbServer::Action GdbServer::ReadRegister(Machine& M, const Arguments& Given)
{
    std::string Reply;
    AppendWord(Reply, ReadRegisterOf(M, Given.Address));
    Send(Reply);
    return Action::None;
}

GdbServer::Action GdbServer::WriteRegister(Machine& M, const Arguments& Given)
{
    WriteRegisterOf(M, Given.Address, WordOf(Given.Bytes, 0));
    Send("OK");
    return Action::None;
}

GdbServer::Action GdbServer::ReadMemory(Machine& M, const Arguments& Given)
{
    // Large enough without a further check, because ParseArguments refuses a Length above
    // MaxTransfer.
    std::uint8_t Bytes[MaxTransfer];
    if (!M.ReadMemory(Given.Address, Bytes, Given.Length)) {
        Send("E14");
        return Action::None;
    }
    // Reads are reported too, with the length in place of a value and no data; a failed read is
    // not reported.
    if (OnChange) {
        OnChange(Change::MemoryRead, Given.Address, Given.Length, nullptr);
    }
    std::string Reply;
    for (u32 i = 0; i < Given.Length; ++i) {
        AppendHexByte(Reply, Bytes[i]);
    }
    Send(Reply);
    return Action::None;
}

GdbServer::Action GdbServer::WriteMemory(Machine& M, const Arguments& Given)
{
    const auto* Data = reinterpret_cast<const std::uint8_t*>(Given.Bytes.data());
    const bool Written = M.WriteMemory(Given.Address, Data, Given.Length);
    // OnChange hears only of writes that succeeded. Data points into Given.Bytes, which ends with
    // Handle's call, so a listener that wants the bytes later must copy them.
    if (Written && OnChange) {
        OnChange(Change::MemoryWrite, Given.Address, Given.Length, Data);
    }
    Send(Written ? "OK" : "E14");
    return Action::None;
}

GdbServer::Action GdbServer::Continue(Machine& M, const Arguments& Given)
{
    if (Given.HasAddress) {
        WriteRegisterOf(M, 15, Given.Address);
    }
    InterruptRequest = false;  // one sent while halted asked for nothing
    return Action::Continue;
}

GdbServer::Action GdbServer::Step(Machine& M, const Arguments& Given)
{
    // Sets the PC and clears the interrupt request just as Continue does; only the Action returned
    // differs.
    Continue(M, Given);
    return Action::Step;
}

GdbServer::Action GdbServer::InsertBreakpoint(Machine& M, const Arguments& Given)
{
    M.AddBreakpoint(Given.Address);
    // Kept here as well as in the machine, so that Leave can remove what this debugger has set.
    Breakpoints.insert(Given.Address);
    Send("OK");
    return Action::None;
}

GdbServer::Action GdbServer::RemoveBreakpoint(Machine& M, const Arguments& Given)
{
    M.RemoveBreakpoint(Given.Address);
    Breakpoints.erase(Given.Address);
    Send("OK");
    return Action::None;
}

// Sends no reply and leaves the connection and the breakpoints as they are; the caller acts on the
// result.
GdbServer::Action GdbServer::Kill(Machine&, const Arguments&) { return Action::Kill; }

GdbServer::Action GdbServer::Detach(Machine& M, const Arguments&)
{
    // Has to come before Leave, which closes the socket: once it is closed, Queue discards what it
    // is given.
    Send("OK");
    return Leave(M);
}

// Sends the document in pieces: 'm' in front means more follows, 'l' that this is the last. For a
// document of 1000 bytes, offset 0 and length 600 give 'm' and 600 bytes; offset 600 then gives
// 'l' and the other 400, as substr cuts the length at the end. An offset at or past the end gets a
// bare 'l'. Send escapes nothing, so the document must stay free of '#', '$', '}' and '*'.
GdbServer::Action GdbServer::TargetDescription(Machine&, const Arguments& Given)
{
    const std::string_view Description = TargetDescriptionXml;
    if (Given.Address >= Description.size()) {
        Send("l");
        return Action::None;
    }
    const std::string_view Part = Description.substr(Given.Address, Given.Length);
    std::string Reply(Given.Address + Part.size() >= Description.size() ? "l" : "m");
    Reply += Part;
    Send(Reply);
    return Action::None;
}

GdbServer::~GdbServer()
{
    // Closes the connection only: there is no Machine here to remove breakpoints from.
    Disconnect();
    if (Listener >= 0) {
        close(Listener);
    }
}

bool GdbServer::Listen(std::uint16_t Port, std::string& Error)
{
    // Non-blocking, so that Serve can call accept4 until no connection is waiting without ever
    // stalling the board.
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Listener < 0) {
        Error = std::string("cannot open a socket for GDB: ") + std::strerror(errno);
        return false;
    }
    const int On = 1;
    // Lets a restarted emulator bind the port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(Port);
    // Loopback only: debuggers on other hosts cannot connect.
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) < 0 || listen(Listener, 1) < 0) {
        Error = "cannot serve GDB on 127.0.0.1:" + std::to_string(Port) + ": " + std::strerror(errno);
        close(Listener);
        // Back to -1, which Serve, Watch and the destructor take as no listener; the closed number
        // must not be used again.
        Listener = -1;
        return false;
    }
    return true;
}

// Waits without a time limit until a debugger is attached or StopFd becomes readable. A stop
// returns false and leaves Error alone, which is how the caller tells it from a failure. A
// negative StopFd is left out of the poll, and its revents stays 0.
bool GdbServer::Accept(int StopFd, std::string& Error)
{
    pollfd Waiting[2] = {{Listener, POLLIN, 0}, {StopFd, POLLIN, 0}};
    while (Client < 0) {
        if (poll(Waiting, StopFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Error = std::string("waiting for GDB: ") + std::strerror(errno);
            return false;
        }
        if ((Waiting[1].revents & POLLIN) != 0) {
            return false;
        }
        const int Fd = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (Fd >= 0) {
            // These errors mean that the connection went away between poll and accept4, or that a
            // signal came in; the loop waits again.
            Take(Fd);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            Error = std::string("accepting GDB: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

void GdbServer::Take(int Fd)
{
    Client = Fd;
    // Lets the first refusal during this new connection be reported again.
    TurnedAway = false;
    const int On = 1;
    // Replies are small and GDB waits for each one; without this the kernel may hold one back
    // until earlier data is acknowledged.
    setsockopt(Client, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
}

bool GdbServer::HungUp() const
{
    // POLLRDHUP shows that the peer has closed its side even while data it sent is still unread,
    // which a recv would reveal only after reading all of it. The zero timeout keeps this from
    // waiting.
    pollfd Peer{Client, POLLRDHUP, 0};
    return poll(&Peer, 1, 0) > 0 && (Peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Closed at once; said once for each debugger attached, however often others try.
void GdbServer::TurnAway(int Fd)
{
    close(Fd);
    if (!TurnedAway && OnReport) {
        OnReport("a second debugger turned away: one is attached");
    }
    TurnedAway = true;
}

// Fills in what the caller should poll between calls of Serve and returns the count; Fds needs
// room for two entries.
std::size_t GdbServer::Watch(pollfd* Fds) const
{
    std::size_t Count = 0;
    if (Listener >= 0) {
        Fds[Count++] = {Listener, POLLIN, 0};
    }
    if (Connected()) {
        // POLLOUT is asked for only while replies are queued: a socket is writable nearly all the
        // time, and poll would otherwise return at once over and over.
        Fds[Count++] = {Client, static_cast<short>(POLLIN | (Output.empty() ? 0 : POLLOUT)), 0};
    }
    return Count;
}

void GdbServer::Disconnect()
{
    if (Client >= 0) {
        close(Client);
        Client = -1;
    }
    // Everything tied to the connection is reset, so the next debugger does not inherit half a
    // packet, an old interrupt request or unsent replies. Calling this with no client is harmless.
    Lost = false;
    InterruptRequest = false;
    Input.clear();
    Parsed = 0;
    State = Framing::Idle;
    Payload.clear();
    Output.clear();
}

// The debugger leaves (detached, gone or let go) and takes its breakpoints with it: the board
// runs on without stopping where no one is left to tell.
GdbServer::Action GdbServer::Leave(Machine& M)
{
    for (const u32 Address : Breakpoints) {
        M.RemoveBreakpoint(Address);
    }
    Breakpoints.clear();
    // One last try to get queued replies out, such as Detach's OK; what the socket does not take
    // now is lost with the connection.
    Drain();
    Disconnect();
    return Action::Detach;
}

void GdbServer::Queue(std::string_view Bytes)
{
    if (!Connected()) {
        return;
    }
    Output += Bytes;
    Drain();
    // Checked after Drain, so only what the socket would not take counts against the limit. The
    // client is just marked here, since leaving needs the Machine; Serve does it.
    if (Output.size() > OutputLimit) {
        Lost = true;
        Output.clear();
        if (OnReport) {
            OnReport("the debugger does not read its replies: let go, the board runs on");
        }
    }
}

// As much of the queue as the socket takes now; never waits.
void GdbServer::Drain()
{
    std::size_t Done = 0;
    while (Connected() && Done < Output.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would by
        // default end the emulator.
        const ssize_t Sent = send(Client, Output.data() + Done, Output.size() - Done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (Sent > 0) {
            Done += static_cast<std::size_t>(Sent);
        } else if (Sent < 0 && errno == EINTR) {
            continue;
        } else if (Sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket's buffer is full: the rest stays in Output for the next Drain.
            break;
        } else {
            Lost = true;  // gone: what is queued goes nowhere
            Done = Output.size();
        }
    }
    // Removed once after the loop, not after each partial send, which would move the remaining
    // bytes every time.
    Output.erase(0, Done);
}

// Frames a reply as "$reply#xx", where xx is the sum of the reply's bytes modulo 256. For "OK"
// that is 0x4F + 0x4B = 0x9A, so "$OK#9a" goes out. An empty reply becomes "$#00".
void GdbServer::Send(std::string_view Reply)
{
    unsigned Sum = 0;
    for (const char Ch : Reply) {
        Sum += static_cast<unsigned char>(Ch);
    }
    std::string Framed;
    Framed.reserve(Reply.size() + 4);
    Framed += '$';
    Framed += Reply;
    Framed += '#';
    AppendHexByte(Framed, static_cast<std::uint8_t>(Sum));
    Queue(Framed);
}

// Signal 5 is sent as "S05".
void GdbServer::ReportSignal(int Signal)
{
    std::string Reply = "S";
    AppendHexByte(Reply, static_cast<std::uint8_t>(Signal));
    Send(Reply);
}

void GdbServer::ReportBreakpoint() { Send("T05swbreak:;"); }

// One byte of "$payload#xx" framing; a lone 0x03 is an interrupt request, anything else between
// packets (acknowledgements, noise) is passed over. A packet is answered once its checksum is in.
GdbServer::Action GdbServer::Consume(Machine& M, char Byte)
{
    switch (State) {
    case Framing::Idle:
        // Only between packets; inside a payload 0x03 is data like any other byte.
        if (Byte == '\x03') {
            InterruptRequest = true;
        } else if (Byte == '$') {
            State = Framing::Payload;
            Payload.clear();
            Overlong = false;
            PayloadSum = 0;
        }
        return Action::None;
    case Framing::Payload:
        if (Byte == '#') {
            State = Framing::SumHigh;
        } else if (Byte == '$') {
            Payload.clear();  // a packet cut short: the new one starts here
            Overlong = false;
            PayloadSum = 0;
        } else {
            PayloadSum += static_cast<unsigned char>(Byte);
            // Bytes past PacketSize are counted in the sum but not stored, so memory stays bounded
            // while the packet is followed to its end and then refused.
            if (Payload.size() < PacketSize) {
                Payload.push_back(Byte);
            } else {
                Overlong = true;
            }
        }
        return Action::None;
    case Framing::SumHigh:
        // A character that is no digit gives a negative value, judged only after the second one,
        // so that a bad checksum still takes up its two characters.
        GivenHigh = HexDigitValue(Byte);
        State = Framing::SumLow;
        return Action::None;
    case Framing::SumLow: break;
    }
    // Idle before the packet is judged, so that the next byte starts afresh whether this one is
    // refused or answered.
    State = Framing::Idle;
    const int GivenLow = HexDigitValue(Byte);
    if (Overlong || GivenHigh < 0 || GivenLow < 0 ||
        static_cast<unsigned>(GivenHigh * 16 + GivenLow) != (PayloadSum & 0xFF)) {
        // Asks GDB to send the packet again; nothing of it has been carried out.
        Queue("-");
        return Action::None;
    }
    // The acknowledgement goes into the queue ahead of the reply, the order in which GDB expects
    // them.
    Queue("+");
    return Handle(M, Payload);
}

GdbServer::Action GdbServer::Serve(Machine& M)
{
    // Set by a reply or stop report sent since the last call.
    if (Lost) {
        return Leave(M);
    }
    // The next debugger, once one has left; while one is attached, any other is turned away. One
    // that hung up has left, even before what it sent last is read: the next may come that fast.
    bool Arrived = false;
    for (int Fd = -1; Listener >= 0 && (Fd = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        if (Client >= 0 && HungUp()) {
            // The Action returned is dropped: the waiting connection is taken next, and the caller
            // hears of that as Attach.
            Leave(M);
        }
        if (Client >= 0) {
            TurnAway(Fd);
        } else {
            Take(Fd);
            Arrived = true;
        }
    }
    // Returned before anything is read from the new debugger, so the caller can deal with the
    // attach before its first packet is answered.
    if (Arrived) {
        return Action::Attach;
    }
    if (Client < 0) {
        return Action::None;
    }
    Drain();
    // The socket is read only when the previous chunk is used up; what an earlier call left behind
    // comes first, in order.
    if (Parsed == Input.size()) {
        Input.resize(ChunkSize);
        const ssize_t Got = recv(Client, Input.data(), ChunkSize, MSG_DONTWAIT);
        // An error leaves Input empty, and the loop below then has nothing to do.
        Input.resize(Got > 0 ? static_cast<std::size_t>(Got) : 0);
        Parsed = 0;
        if (Got == 0 || (Got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return Leave(M);
        }
    }
    Action Wanted = Action::None;
    // Stops at the first Action for the caller. The rest of the chunk waits for the next call, so
    // packets sent after a resume are not answered ahead of it.
    while (Wanted == Action::None && !Lost && Parsed < Input.size()) {
        // Compared so that only a new request ends the loop; one still pending would otherwise cut
        // every call to a single byte.
        const bool WasInterrupted = InterruptRequest;
        Wanted = Consume(M, Input[Parsed++]);
        if (!WasInterrupted && InterruptRequest) {
            break;  // the runner halts the board before the rest is answered
        }
    }
    // A connection that broke while replying overrides the Action wanted: the result is Detach.
    if (Lost) {
        return Leave(M);
    }
    return Wanted;
}

}  // namespace emu
