/*
 * Reduces request and reply frames to matching keys, times each reply against its request, and
 * measures how deep each processor mode's stack went. FrameArrived stores the machine's counters
 * under the request's key; FrameSent takes the oldest entry under the reply's key and files the
 * differences by kind for Report. The stack figures need UseStackLayout first, then PaintStacks
 * before the board runs, because Report looks for words that lost their pattern.
 */
#include "emulator/stats.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "emulator/elfimage.h"

namespace emu {

namespace {

constexpr std::size_t EthHeader = 14;
constexpr std::size_t Ipv4Header = 20;
constexpr u32 EtherTypeIpv4 = 0x0800;
constexpr u32 EtherTypeArp = 0x0806;
constexpr u32 ProtocolIcmp = 1;
constexpr u32 ProtocolUdp = 17;
constexpr u32 EchoPort = 20001;
constexpr u32 DhcpServerPort = 67;
constexpr u32 DhcpClientPort = 68;
constexpr u32 DhcpOffer = 2;
constexpr u32 DhcpRequest = 3;
constexpr std::size_t DhcpOptionsAt = 240;  // fixed part and magic cookie
constexpr std::size_t WaitingLimit = 4096;   // requests that never got a reply are dropped beyond this
constexpr std::size_t EchoDataLimit = 120;
constexpr std::string_view EchoPrefix = "Echo: ";

// Reads in network byte order, high byte first: 0x08 0x06 gives 0x0806. Neither function checks
// bounds, so the caller must know that At + 1, or At + 3 for Get32, lies inside the frame.
u32 Get16(const FrameBytes& F, std::size_t At) { return u32{F[At]} << 8 | F[At + 1]; }
u32 Get32(const FrameBytes& F, std::size_t At) { return Get16(F, At) << 16 | Get16(F, At + 2); }

// The IPv4 packet of a frame: header length, protocol, addresses; nullopt when it is none.
struct Ipv4 {
    std::size_t Payload;  // offset of the transport header
    u32 Protocol;
    u32 Source;
    u32 Destination;
};

std::optional<Ipv4> Ipv4Of(const FrameBytes& F)
{
    if (F.size() < EthHeader + Ipv4Header || Get16(F, 12) != EtherTypeIpv4 || (F[EthHeader] >> 4) != 4) {
        return std::nullopt;
    }
    // The low nibble counts 32-bit words: 0x45 gives 20 bytes and a Payload of 34, 0x46 gives 24
    // and 38. The 8 bytes demanded beyond it let Classify read the ICMP or UDP header without
    // further checks.
    const std::size_t Length = 4 * std::size_t{F[EthHeader] & 0xFu};
    if (Length < Ipv4Header || F.size() < EthHeader + Length + 8) {
        return std::nullopt;
    }
    return Ipv4{EthHeader + Length, F[EthHeader + 9], Get32(F, EthHeader + 12), Get32(F, EthHeader + 16)};
}

// The echoed part of a datagram's data: up to the first zero byte, at most 120 bytes; hashed, so
// that a reply is told from another to the same peer (datagrams without a reply leave no doubt).
u32 EchoedHash(const FrameBytes& F, std::size_t Data, std::size_t Length)
{
    // 32-bit FNV-1a; the unsigned multiplication wraps. Empty data yields this start value on both
    // sides, so empty echoes still match.
    u32 Hash = 2166136261U;
    // Length comes from the UDP header and may claim more than arrived, hence the separate test
    // against the frame's size.
    for (std::size_t i = 0; i < Length && i < EchoDataLimit && Data + i < F.size() && F[Data + i] != 0; ++i) {
        Hash = (Hash ^ F[Data + i]) * 16777619U;
    }
    return Hash;
}

// The DHCP message type (option 53) of a UDP payload at At; 0 when there is none.
u32 DhcpMessageType(const FrameBytes& F, std::size_t At)
{
    std::size_t Option = At + DhcpOptionsAt;
    while (Option + 1 < F.size() && F[Option] != 255) {
        if (F[Option] == 0) {
            ++Option;
            continue;
        }
        if (F[Option] == 53 && F[Option + 1] == 1 && Option + 2 < F.size()) {
            return F[Option + 2];
        }
        // Code, length byte and data are stepped over together: a length of 4 advances 6 bytes. A
        // length that points past the frame ends the loop, and the result is 0.
        Option += 2 + std::size_t{F[Option + 1]};
    }
    return 0;
}

// Request is true for a frame coming to the board, false for one it sends. Each branch orders its
// fields so that both directions build the same tuple; changing one side alone would stop the
// pairs from matching.
std::optional<FrameKey> Classify(const FrameBytes& F, bool Request)
{
    if (F.size() >= EthHeader + 28 && Get16(F, 12) == EtherTypeArp) {
        const u32 Operation = Get16(F, EthHeader + 6);
        const u32 Sender = Get32(F, EthHeader + 14);
        const u32 Target = Get32(F, EthHeader + 24);
        if (Request && Operation == 1) {
            return FrameKey{FrameKind::Arp, {Sender, Target, 0, 0}};
        }
        // The reply swaps the roles: if A asks for B, the answer has B as sender and A as target,
        // and exchanging them gives {A, B} again.
        if (!Request && Operation == 2) {
            return FrameKey{FrameKind::Arp, {Target, Sender, 0, 0}};
        }
        return std::nullopt;
    }
    const auto Ip = Ipv4Of(F);
    if (!Ip) {
        return std::nullopt;
    }
    // Requests are keyed by the asker first, replies by the one they go back to.
    const u32 Peer = Request ? Ip->Source : Ip->Destination;
    const u32 Board = Request ? Ip->Destination : Ip->Source;
    if (Ip->Protocol == ProtocolIcmp) {
        const u32 Type = F[Ip->Payload];
        if (Type != (Request ? 8U : 0U)) {
            return std::nullopt;
        }
        return FrameKey{FrameKind::IcmpEcho, {Peer, Board, Get16(F, Ip->Payload + 4), Get16(F, Ip->Payload + 6)}};
    }
    if (Ip->Protocol != ProtocolUdp) {
        return std::nullopt;
    }
    const u32 SourcePort = Get16(F, Ip->Payload);
    const u32 DestinationPort = Get16(F, Ip->Payload + 2);
    const std::size_t Dhcp = Ip->Payload + 8;
    const u32 UdpLength = Get16(F, Ip->Payload + 4);
    // The UDP length counts its own 8-byte header. A smaller value is taken as no data, since the
    // unsigned subtraction would wrap.
    const std::size_t DataLength = UdpLength >= 8 ? UdpLength - 8 : 0;
    if (Request && DestinationPort == EchoPort) {
        return FrameKey{FrameKind::UdpEcho, {Peer, SourcePort, Board, EchoedHash(F, Ip->Payload + 8, DataLength)}};
    }
    if (!Request && SourcePort == EchoPort) {
        // The prefix is skipped by length, without comparing it, so that the hash covers the same
        // text as the request's. Data "hi" comes back as "Echo: hi": 8 bytes, 6 skipped, 2 hashed.
        // A reply shorter than the prefix hashes as empty.
        const std::size_t Skip = std::min(DataLength, EchoPrefix.size());
        return FrameKey{FrameKind::UdpEcho,
                        {Peer, DestinationPort, Board, EchoedHash(F, Ip->Payload + 8 + Skip, DataLength - Skip)}};
    }
    if (F.size() < Dhcp + DhcpOptionsAt) {
        return std::nullopt;
    }
    const u32 Transaction = Get32(F, Dhcp + 4);
    // For DHCP the board is the client, so the frame that asks something of it is the server's
    // offer, and its answer is the DHCP request message. The transaction number alone ties them.
    if (Request && SourcePort == DhcpServerPort && DestinationPort == DhcpClientPort &&
        DhcpMessageType(F, Dhcp) == DhcpOffer) {
        return FrameKey{FrameKind::Dhcp, {Transaction, 0, 0, 0}};
    }
    if (!Request && SourcePort == DhcpClientPort && DhcpMessageType(F, Dhcp) == DhcpRequest) {
        return FrameKey{FrameKind::Dhcp, {Transaction, 0, 0, 0}};
    }
    return std::nullopt;
}

const char* KindName(std::size_t Kind)
{
    // Indexed by FrameKind's value, so the order here must follow the enumeration.
    static constexpr const char* Names[FrameKinds] = {"ARP reply", "ICMP echo", "UDP echo", "DHCP request"};
    return Names[Kind];
}

}  // namespace

std::optional<FrameKey> RequestKey(const FrameBytes& Frame) { return Classify(Frame, true); }
std::optional<FrameKey> ReplyKey(const FrameBytes& Frame) { return Classify(Frame, false); }

// All or nothing: Stacks is filled only when all six sizes pass, so painting and reporting never
// see a partial layout. A missing symbol leaves StacksLeftOut empty and the report silent about
// stacks.
bool Statistics::UseStackLayout(const ElfImage& Image)
{
    Stacks.clear();
    StacksLeftOut.clear();
    const auto Top = Image.Symbol("Stack_Top");
    if (!Top) {
        return false;
    }
    // The start-up code carves the modes' stacks downwards from Stack_Top in this order.
    static constexpr std::pair<Mode, const char*> Order[] = {
        {Mode::Undefined, "UND_Stack_Size"}, {Mode::Abort, "ABT_Stack_Size"}, {Mode::Fiq, "FIQ_Stack_Size"},
        {Mode::Irq, "IRQ_Stack_Size"},       {Mode::Supervisor, "SVC_Stack_Size"}, {Mode::User, "USR_Stack_Size"}};
    std::vector<ModeStack> Found;
    u64 At = *Top;
    for (const auto& [Which, Name] : Order) {
        const auto Size = Image.Symbol(Name);
        if (!Size) {
            return false;
        }
        // Painted and read a word at a time, each stack whole in the RAM.
        if (At % 4 != 0 || *Size % 4 != 0) {
            StacksLeftOut = "a stack is not word-aligned";
            return false;
        }
        // At is one past the stack's last byte, so it may equal the end of the RAM. The second
        // test keeps the bottom from falling below RamBase, and with it the subtraction further
        // down from wrapping.
        if (At > u64{RamBase} + RamSize || At < u64{RamBase} + *Size) {
            StacksLeftOut = "a stack lies outside the RAM";
            return false;
        }
        Found.push_back({Which, static_cast<u32>(At), *Size});
        // The next stack begins where this one ends: sizes of 256 and then 512 put the first three
        // tops at Stack_Top, Stack_Top - 256 and Stack_Top - 768.
        At -= *Size;
    }
    Stacks = std::move(Found);
    return true;
}

namespace {
// A pattern that differs from word to word, so that no stored value is likely to match it.
u32 Paint(u32 Address) { return Address ^ 0x5AC3E10FU; }
u32 RamWord(const std::uint8_t* Ram, u32 Address)
{
    const std::uint8_t* At = Ram + (Address - RamBase);
    return u32{At[0]} | u32{At[1]} << 8 | u32{At[2]} << 16 | u32{At[3]} << 24;
}
}  // namespace

void Statistics::PaintStacks(std::uint8_t* Ram) const
{
    for (const ModeStack& S : Stacks) {
        for (u32 Address = S.Top - S.Size; Address < S.Top; Address += 4) {
            const u32 Word = Paint(Address);
            std::uint8_t* At = Ram + (Address - RamBase);
            // Low byte first, the order in which RamWord reads; if the two differed, untouched
            // words would look used.
            for (int i = 0; i < 4; ++i) {
                At[i] = static_cast<std::uint8_t>(Word >> (8 * i));
            }
        }
    }
}

void Statistics::FrameArrived(const FrameBytes& Frame, const Machine& M)
{
    const auto Key = RequestKey(Frame);
    if (!Key) {
        return;
    }
    // Everything goes at once, including requests still about to be answered; their replies then
    // find no match and are not counted.
    if (WaitingCount >= WaitingLimit) {
        Waiting.clear();
        WaitingCount = 0;
    }
    Waiting[*Key].push_back({M.Instructions(), M.CpuCycles(), M.VirtualNanoseconds()});
    ++WaitingCount;
}

void Statistics::FrameSent(const FrameBytes& Frame, const Machine& M)
{
    const auto Key = ReplyKey(Frame);
    if (!Key) {
        return;
    }
    const auto Found = Waiting.find(*Key);
    if (Found == Waiting.end() || Found->second.empty()) {
        return;
    }
    // A reply answers the oldest request it matches.
    const Moment& Arrived = Found->second.front();
    Latencies[static_cast<std::size_t>(Key->Kind)].push_back({M.Instructions() - Arrived.Instructions,
                                                              M.CpuCycles() - Arrived.Cycles,
                                                              M.VirtualNanoseconds() - Arrived.Nanoseconds});
    // Arrived refers into this vector, so the entry can go only after the differences are taken.
    Found->second.erase(Found->second.begin());
    // WaitingCount is the number of moments under all keys together. Dropping empty lists keeps
    // answered keys from piling up in the map.
    --WaitingCount;
    if (Found->second.empty()) {
        Waiting.erase(Found);
    }
}

std::string Statistics::Report(Machine& M, double WallSeconds, double BusySeconds) const
{
    std::string Text;
    char Line[160];
    auto Add = [&Text, &Line] { Text += Line; };
    const double Virtual = static_cast<double>(M.VirtualNanoseconds()) / 1e9;
    const double Instructions = static_cast<double>(M.Instructions());
    std::snprintf(Line, sizeof Line, "lpc2378-emu statistics\n  instructions            %llu\n",
                  static_cast<unsigned long long>(M.Instructions()));
    Add();
    std::snprintf(Line, sizeof Line, "  cycles                  %llu (%.2f an instruction)\n",
                  static_cast<unsigned long long>(M.CpuCycles()),
                  Instructions > 0 ? static_cast<double>(M.CpuCycles()) / Instructions : 0.0);
    Add();
    std::snprintf(Line, sizeof Line, "  virtual time            %.3f s (CPU clock %.0f MHz)\n", Virtual,
                  M.CpuClockHz() / 1e6);
    Add();
    std::snprintf(Line, sizeof Line, "  wall time               %.3f s: real-time ratio %.4f\n", WallSeconds,
                  WallSeconds > 0 ? Virtual / WallSeconds : 0.0);
    Add();
    if (BusySeconds > 0) {
        const double Speed = Instructions / BusySeconds;
        std::snprintf(Line, sizeof Line,
                      "  emulation speed         %.1f million instructions a second (%.2f times real time)\n",
                      Speed / 1e6, Virtual / BusySeconds);
        Add();
    }
    std::snprintf(Line, sizeof Line, "  IRQs taken              %llu (with nothing pending at the VIC: %u)\n",
                  static_cast<unsigned long long>(M.IrqsTaken()), M.SpuriousVectors());
    Add();
    if (M.LongestBlock() > 0) {
        std::snprintf(Line, sizeof Line,
                      "  longest block run       %u instructions (how late an interrupt may be taken at most)\n",
                      M.LongestBlock());
        Add();
    }
    if (!StacksLeftOut.empty()) {
        Text += "  deepest stack per mode: left out, " + StacksLeftOut + "\n";
    }
    if (!Stacks.empty()) {
        Text += "  deepest stack per mode (bytes, of what the start-up code reserves)\n";
        for (const ModeStack& S : Stacks) {
            if (S.Size == 0) {
                continue;  // no stack of its own: the board stops at these exceptions
            }
            u32 Lowest = S.Top;
            // The stack grows downwards, so the scan starts at the bottom and the first changed
            // word marks the deepest use. If that word lies 300 bytes below Top, 300 is reported;
            // if nothing changed, Lowest stays at Top and the use is 0.
            for (u32 Address = S.Top - S.Size; Address < S.Top; Address += 4) {
                if (RamWord(M.Ram(), Address) != Paint(Address)) {
                    Lowest = Address;
                    break;
                }
            }
            std::snprintf(Line, sizeof Line, "    %-12s %5u of %5u%s\n", ModeName(S.Which), S.Top - Lowest, S.Size,
                          Lowest == S.Top - S.Size ? "  (all of it: it may have run over)" : "");
            Add();
        }
    }
    Text += "  instructions from a frame's arrival in the receive ring to its reply's transmit produce\n";
    for (std::size_t Kind = 0; Kind < FrameKinds; ++Kind) {
        const std::vector<Moment>& Of = Latencies[Kind];
        if (Of.empty()) {
            std::snprintf(Line, sizeof Line, "    %-12s none\n", KindName(Kind));
            Add();
            continue;
        }
        // Each figure's minimum, median and maximum on its own.
        const auto Spread = [&Of](u64 Moment::*Field) {
            std::vector<u64> Sorted;
            for (const Moment& Each : Of) {
                Sorted.push_back(Each.*Field);
            }
            std::sort(Sorted.begin(), Sorted.end());
            // For an even count this is the upper of the two middle values: 10, 20, 30, 40 gives
            // index 2, so 30. The list must not be empty, which the check above ensures.
            return std::array<u64, 3>{Sorted.front(), Sorted[Sorted.size() / 2], Sorted.back()};
        };
        const auto I = Spread(&Moment::Instructions);
        const auto C = Spread(&Moment::Cycles);
        const auto N = Spread(&Moment::Nanoseconds);
        std::snprintf(Line, sizeof Line, "    %-12s %6zu replies: min %llu, median %llu, max %llu\n", KindName(Kind),
                      Of.size(), static_cast<unsigned long long>(I[0]), static_cast<unsigned long long>(I[1]),
                      static_cast<unsigned long long>(I[2]));
        Add();
        // The ratio divides the median cycles by the median instructions, which may stem from
        // different replies; it is not a median of ratios.
        std::snprintf(Line, sizeof Line, "    %-12s cycles:         min %llu, median %llu, max %llu (%.2f an instruction)\n",
                      "", static_cast<unsigned long long>(C[0]), static_cast<unsigned long long>(C[1]),
                      static_cast<unsigned long long>(C[2]),
                      I[1] > 0 ? static_cast<double>(C[1]) / static_cast<double>(I[1]) : 0.0);
        Add();
        std::snprintf(Line, sizeof Line, "    %-12s microseconds:   min %.1f, median %.1f, max %.1f\n", "",
                      static_cast<double>(N[0]) / 1e3, static_cast<double>(N[1]) / 1e3,
                      static_cast<double>(N[2]) / 1e3);
        Add();
    }
    return Text;
}

}  // namespace emu
