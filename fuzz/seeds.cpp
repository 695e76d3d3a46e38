// Writes the seed corpus of the fuzz harnesses from the tests' own frame builders: lives of the
// device for fuzz_stack (a negotiation and its turns, the echo service and its refusals, the
// pool under pressure, the ARP table full, time near the counter's wrap, and the hostile classes
// of frames), a slow life replayed only, and single messages for fuzz_parse.
// Usage: fuzz_seeds FOLDER          writes FOLDER/stack/*, FOLDER/slow/* and FOLDER/parse/*
//        fuzz_seeds --check FOLDER  fails unless the files there are what it would write
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/input.h"
#include "tests/support/frames.h"

namespace {

using namespace testsupport;
using namespace fuzzinput;

// A second server on the same subnet. The late-offer life uses it to acknowledge an offer that
// another server made.
constexpr ULONG OtherServer = IP(192, 168, 1, 254);
// Lies outside 192.168.1.x, so an answer to it has to go by way of a gateway instead of straight
// to a neighbour.
constexpr ULONG FarHost = IP(10, 0, 0, 7);
constexpr ULONG SubnetBroadcast = IP(192, 168, 1, 255);

// --- frames ----------------------------------------------------------------------------------

Bytes ArpRequest() { return ArpFrame(1, PeerMAC, PeerIP, ZeroMAC, DeviceIP, BroadcastMAC); }
// The target address is DeviceIP because the ARP code learns a mapping only from a reply whose
// target is its own address. From and FromIP are the mapping to be learned.
Bytes ArpReply(const MAC& From, ULONG FromIP) { return ArpFrame(2, From, FromIP, DeviceMAC, DeviceIP, DeviceMAC); }
// ICMP type 8, code 0 is an echo request. Ethernet, IPv4 and ICMP headers take 14 + 20 + 8 = 42
// bytes before Data, the figure behind the sizes passed to Cut below.
Bytes Ping(const Bytes& Data = Text("abcdefgh")) { return Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 1, IcmpEcho(8, 0, 1, 1, Data)); }
Bytes Echo(ULONG From, std::uint16_t Port, const Bytes& Data, ULONG To = DeviceIP)
{
    return UdpFrame(DeviceMAC, PeerMAC, From, To, Port, 20001, Data);
}
// Type is the DHCP message type: 2 offers, 5 acknowledges, 6 refuses. Lease goes to the server as
// it is, so std::nullopt gives a reply from a server with no lease set, which differs from a lease
// of 0.
Bytes Dhcp(std::uint8_t Type, ULONG XID = FirstXID, std::optional<ULONG> Lease = 3600)
{
    DhcpServer Server;
    Server.Lease = Lease;
    return DhcpServerFrame(Server.Reply(Type, XID));
}
// The first byte, 0x02, marks a locally administered address and leaves the group bit clear, so
// this is a valid unicast sender.
MAC HostMAC(std::uint8_t Last) { return {0x02, 0x00, 0x5E, 0x10, 0x01, Last}; }

// --- steps -----------------------------------------------------------------------------------

StepT Frame(const Bytes& Payload, std::uint8_t Flags = FixSums | ToDevice) { return {Kind::Frame, Flags, Payload}; }
StepT Answer(const Bytes& Reply) { return Frame(Reply, FixSums | AnswerXID); }
// The count travels as four bytes, lowest first: Ticks(0x300) gives 00 03 00 00.
StepT Ticks(std::uint32_t Count)
{
    Bytes Payload;
    for (int i = 0; i < 4; ++i) {
        Payload.push_back(static_cast<std::uint8_t>(Count >> (8 * i)));
    }
    return {Kind::Ticks, 0, Payload};
}
// The byte holds Count - 1, so it spans 1 to 256 events. A Count of 0 would wrap to 255 and mean
// 256.
StepT TimeEvents(unsigned Count) { return {Kind::TimeEvents, 0, {static_cast<std::uint8_t>(Count - 1)}}; }
// Shares its kind with TimeEvents and is told apart by the LongWait bytes in front. The division
// drops any remainder, so Count must be a multiple of LongWaitFactor and at least that large.
StepT LongWaitOf(unsigned Count)
{
    Bytes Payload(LongWait.begin(), LongWait.end());
    Payload.push_back(static_cast<std::uint8_t>(Count / LongWaitFactor - 1));
    return {Kind::TimeEvents, 0, Payload};
}
// A negative Shift is stored in two's complement: -1 becomes 0xFF.
StepT ClientTimer(std::int8_t Shift = 0) { return {Kind::ClientTimer, 0, {static_cast<std::uint8_t>(Shift)}}; }

InputT Life(std::uint8_t Setup, std::vector<StepT> Steps, std::uint32_t StartTick = 0, std::uint32_t Lease = 3600)
{
    return {Setup, StartTick, Lease, std::move(Steps)};
}

// A frame cut to Size bytes, with its IPv4 total length set to Total.
Bytes Cut(Bytes Frame, std::size_t Size, std::uint16_t Total)
{
    // Written before the resize, while the header is still whole; a Size that ends before this
    // field would leave nowhere to store it. Total does not count the 14-byte Ethernet header, so
    // Size 42 agrees with Total 28. A Size beyond the frame's end appends zeros.
    Store16(Frame, ipv4::TotalLength, Total);
    Frame.resize(Size);
    return Frame;
}

// A server's reply with the option bytes given as they are.
Bytes RawReply(const Bytes& Options, std::size_t Size = 0)
{
    // Nothing closes or corrects Options, so malformed ones reach the device as written. A Size of
    // 0 keeps the natural length; any other cuts the message or fills it with zeros, which read as
    // pad options.
    Bytes Message = DhcpReply(FirstXID, DeviceIP, Options);
    if (Size != 0) {
        Message.resize(Size, 0);
    }
    return DhcpServerFrame(Message);
}

std::vector<std::pair<std::string, Bytes>> StackSeeds()
{
    const Bytes Hello = Text("hello");
    std::vector<std::pair<std::string, InputT>> Lives;
    // The peer's ARP reply comes after its datagram and ping, so the device has to answer both
    // before the table holds a mapping for the peer.
    Lives.emplace_back("negotiate-and-serve",
                       Life(0, {Answer(Dhcp(2)), Answer(Dhcp(5)), Frame(Echo(PeerIP, PeerPort, Hello)), Frame(Ping()),
                                Frame(ArpReply(PeerMAC, PeerIP)), Frame(ArpRequest())}));
    // Sender ports include 20001, the echo service's own, where an answer could bounce between two
    // such services. The two frames to broadcast addresses drop ToDevice, since their destination
    // is deliberately not the device.
    Lives.emplace_back("bound-echoes",
                       Life(BindFirst | LearnPeers,
                            {Frame(Echo(PeerIP, PeerPort, Hello)), Frame(Echo(PeerIP, 7, Bytes{'a', 'b', 0, 'c', 'd'})),
                             Frame(Echo(PeerIP, PeerPort, Bytes(200, 'x'))), Frame(Echo(FarHost, 53, Hello)),
                             Frame(Echo(PeerIP, 20001, Hello)), Frame(Echo(SubnetBroadcast, PeerPort, Hello)),
                             Frame(Echo(PeerIP, PeerPort, Hello, SubnetBroadcast), FixSums),
                             Frame(Echo(PeerIP, PeerPort, Hello, 0xFFFFFFFF), FixSums),
                             Frame(Ping(Bytes(56, 'p'))), Frame(Ping({}))}));
    // The first offer carries FirstXID without the AnswerXID flag, after the client's timer step;
    // the second has the flag. The other server's acknowledgement then precedes the one from the
    // server that offered.
    Lives.emplace_back("late-offer",
                       Life(0, {ClientTimer(), Frame(Dhcp(2), FixSums), Answer(Dhcp(2)),
                                Answer(DhcpServerFrame(DhcpServer{OtherServer}.Reply(5, FirstXID))), Answer(Dhcp(5))}));
    Lives.emplace_back("refusal", Life(0, {Answer(Dhcp(2)), Answer(Dhcp(6)), Answer(Dhcp(2)), Answer(Dhcp(5)),
                                           Frame(Echo(PeerIP, PeerPort, Hello))}));
    // The last acknowledgement is built with no lease, so the client has to settle on a lease time
    // without being told one.
    Lives.emplace_back("lease-runs-out",
                       Life(BindFirst | LearnPeers,
                            {Frame(Echo(PeerIP, PeerPort, Hello)), ClientTimer(-1), ClientTimer(), ClientTimer(),
                             Answer(Dhcp(2)), Answer(Dhcp(5, 0, std::nullopt)), Frame(Echo(PeerIP, PeerPort, Hello))},
                            0, 60));
    Lives.emplace_back("short-lease", Life(BindFirst, {Ticks(1), Answer(Dhcp(2)), Answer(Dhcp(5))}, 0, 0));
    // The start is 0x400 ticks below the 32-bit wrap and the first step uses 0x300 of them, so the
    // timer steps that follow work across or close to the wrap.
    Lives.emplace_back("tick-wrap", Life(BindFirst | LearnPeers,
                                         {Ticks(0x300), ClientTimer(-2), ClientTimer(), Answer(Dhcp(2)), Answer(Dhcp(5)),
                                          Frame(Echo(PeerIP, PeerPort, Hello))},
                                         0xFFFFFC00, 2));
    std::vector<StepT> Flood;
    // Eight neighbours without a mapping, so each echo reply waits on an address of its own.
    // FarHost adds a different next hop.
    for (std::uint8_t Host = 20; Host < 28; ++Host) {
        Flood.push_back(Frame(Echo(IP(192, 168, 1, Host), PeerPort, Hello)));
    }
    Flood.push_back(Frame(Echo(FarHost, PeerPort, Hello)));
    Flood.push_back(Frame(ArpReply(HostMAC(21), IP(192, 168, 1, 21))));
    Flood.push_back(Frame(Echo(PeerIP, PeerPort, Hello)));
    Flood.push_back(TimeEvents(16));
    Flood.push_back(TimeEvents(8));
    Flood.push_back(TimeEvents(2));
    // Host 22 answers only after 16 + 8 + 2 = 26 time events, whereas host 21 answered before any
    // had passed.
    Flood.push_back(Frame(ArpReply(HostMAC(22), IP(192, 168, 1, 22))));
    Lives.emplace_back("unanswered-peers", Life(BindFirst | LearnPeers, Flood));
    // Ten new addresses meet a table of eight. The time events between them give each a different
    // remaining life, so the oldest go first and hosts 32 to 39 are left. The peer's entry is gone
    // by then, so its new MAC is accepted in place of host 32, and the echo from host 31 finds no
    // mapping.
    std::vector<StepT> Table;
    for (std::uint8_t Host = 30; Host < 40; ++Host) {
        Table.push_back(Frame(ArpReply(HostMAC(Host), IP(192, 168, 1, Host))));
        Table.push_back(TimeEvents(Host % 3 + 1));
    }
    Table.push_back(Frame(ArpReply(HostMAC(99), PeerIP)));
    Table.push_back(Frame(Echo(IP(192, 168, 1, 31), PeerPort, Hello)));
    Lives.emplace_back("arp-table", Life(BindFirst | LearnPeers, Table));
    // Options start at byte 240 of a DHCP message. The second reply, cut to 250, keeps ten option
    // bytes and ends two bytes into a subnet mask that claims four. Size 243 ends exactly after
    // the message type; 244 leaves one pad byte behind it.
    Lives.emplace_back("dhcp-options",
                       Life(0, {Answer(RawReply({0, 0, 53, 1, 2, 54, 4, 192, 168, 1, 1, 1, 3, 255, 255, 0, 3, 8, 1, 2, 3,
                                                 4, 5, 6, 7, 8, 61, 0, 12, 3, 'a', 'b', 'c', 51, 4, 0, 0, 0, 9, 255})),
                                Answer(RawReply({53, 1, 5, 53, 1, 2, 1, 4, 255, 255, 255, 0, 3, 4, 192, 168, 1, 1, 51, 9}, 250)),
                                Answer(RawReply({53, 1, 5}, 243)), Answer(RawReply({53, 1, 5}, 244)),
                                Answer(RawReply({53, 1, 5, 54, 4, 192, 168, 1, 1}))}));
    // Options that run to the message's very end, with no end option: the server's identifier
    // in the offer, the lease in the acknowledgement.
    Lives.emplace_back("options-to-the-end",
                       Life(0, {Answer(RawReply({53, 1, 2, 54, 4, 192, 168, 1, 254})),
                                Answer(RawReply({53, 1, 5, 54, 4, 192, 168, 1, 254, 51, 4, 0, 0, 0, 90})),
                                Frame(Echo(PeerIP, PeerPort, Hello)), ClientTimer(-1), ClientTimer()}));
    // Well-formed originals for the cuts below, which alter only the IPv4 total length. Total 19
    // is less than the 20-byte IPv4 header, and 200 claims more than the frame holds. With Total
    // 30, ten bytes remain for UDP while its own length still says 8 + 5 = 13.
    const Bytes Request = Ping();
    const Bytes Datagram = Echo(PeerIP, PeerPort, Hello);
    const Bytes Resolution = ArpRequest();
    Lives.emplace_back(
        "hostile-classes",
        Life(BindFirst | LearnPeers,
             {Frame({0x08}, 0), Frame(Bytes(Request.begin(), Request.begin() + 13), 0),
              Frame(Bytes(Request.begin(), Request.begin() + 14), 0),
              Frame(Bytes(Resolution.begin(), Resolution.begin() + 41)), Frame(Cut(Request, 34, 20)),
              Frame(Cut(Request, 35, 21)), Frame(Cut(Request, 37, 23)), Frame(Cut(Request, 38, 24)),
              Frame(Cut(Request, 42, 27)), Frame(Cut(Request, 42, 19)), Frame(Cut(Request, 42, 200)),
              Frame(Cut(Datagram, 41, 27)), Frame(Cut(Datagram, 60, 46)), Frame(Cut(Datagram, 42, 28)),
              Frame(Cut(Datagram, 60, 30)),
              Frame(Cut(Datagram, Datagram.size(), 60), FixSums | StaleSums | ToDevice)}));
    // Each largest frame in a life of its own, so that every seed stays within a fuzzed input's size.
    Lives.emplace_back("largest-ping", Life(BindFirst | LearnPeers, {Frame(Cut(Ping(Bytes(1494, 'q')), 1536, 1522))}));
    // 42 header bytes and 1494 of data make 1536, the same size as the largest ping; the next life
    // begins one byte above it.
    Lives.emplace_back("largest-datagram", Life(BindFirst | LearnPeers, {Frame(Echo(PeerIP, PeerPort, Bytes(1494, 'u')))}));
    Lives.emplace_back("frame-too-long", Life(BindFirst, {Frame(Bytes(1537, 0x45), 0), Frame(Bytes(300, 0x45), 0)}));

    std::vector<std::pair<std::string, Bytes>> Seeds;
    for (const auto& [Name, Input] : Lives) {
        Seeds.emplace_back("stack/" + Name, Encode(Input));
    }
    return Seeds;
}

// Lives too slow to fuzz from, replayed only: an ARP entry ages out over 1281 time events, while
// another one, in use, is kept.
std::vector<std::pair<std::string, Bytes>> SlowSeeds()
{
    // An entry is dropped by the ageing pass that finds its life already at 0, one pass after it
    // got there, hence the single event after 640 + 640. The echo halfway looks up the peer and
    // renews its entry. The largest lease value keeps the lease from ending during the wait.
    const InputT Ageing = Life(BindFirst | LearnPeers,
                               {Frame(ArpReply(HostMAC(40), IP(192, 168, 1, 40))), LongWaitOf(640),
                                Frame(Echo(PeerIP, PeerPort, Text("kept"))), LongWaitOf(640), TimeEvents(1),
                                Frame(Echo(IP(192, 168, 1, 40), PeerPort, Text("gone"))),
                                Frame(ArpReply(HostMAC(40), IP(192, 168, 1, 40)))},
                               0, 0xFFFFFFFF);
    return {{"slow/arp-entries-age-out", Encode(Ageing)}};
}

// The DHCP seeds are bare messages without Ethernet, IPv4 or UDP headers, while the ARP seeds are
// whole frames, because ParseARPPacked checks for the Ethernet header itself.
std::vector<std::pair<std::string, Bytes>> ParseSeeds()
{
    const auto Message = [](std::uint8_t Type) { return DhcpServer{}.Reply(Type, FirstXID); };
    return {{"parse/dhcp-offer", Message(2)},
            {"parse/dhcp-ack", Message(5)},
            {"parse/dhcp-nak", Message(6)},
            {"parse/arp-request", ArpRequest()},
            {"parse/arp-reply", ArpReply(PeerMAC, PeerIP)}};
}

// A file that cannot be opened reads as empty, so --check reports a missing seed just like a
// changed one.
Bytes ReadFile(const std::filesystem::path& Path)
{
    std::ifstream File(Path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

}  // namespace

// Exits with 0 on success, 1 when a seed differs or cannot be written, and 2 on wrong usage.
int main(int argc, char** argv)
{
    // The count is tested first, so argv[1] is compared only when it exists.
    const bool Check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !Check) {
        std::fprintf(stderr, "usage: %s [--check] FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path Folder = argv[argc - 1];
    std::vector<std::pair<std::string, Bytes>> Seeds = StackSeeds();
    for (auto& More : {SlowSeeds(), ParseSeeds()}) {
        Seeds.insert(Seeds.end(), More.begin(), More.end());
    }
    int Status = 0;
    for (const auto& [Name, Data] : Seeds) {
        const std::filesystem::path Path = Folder / Name;
        if (Check) {
            if (ReadFile(Path) != Data) {
                std::fprintf(stderr, "%s is not the seed the builders make; run %s %s\n", Path.string().c_str(),
                             argv[0], Folder.string().c_str());
                // The loop goes on after a mismatch, so one run names every seed that differs.
                Status = 1;
            }
            continue;
        }
        // Name carries its subfolder, such as stack/refusal, which has to exist before the file
        // can be opened. A folder already there is no error.
        std::filesystem::create_directories(Path.parent_path());
        // Binary mode keeps newline bytes in a seed from being translated on platforms that do so,
        // which would make a later --check fail.
        std::ofstream File(Path, std::ios::binary | std::ios::trunc);
        File.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
        // A failed open leaves the stream in a failed state and the write does nothing, so this
        // one test covers both.
        if (!File) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], Path.string().c_str());
            Status = 1;
        }
    }
    return Status;
}
