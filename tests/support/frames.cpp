// Frame and message builders and checksum checks for the tests, written from the wire formats
// alone; they share no code with the stack.
#include "tests/support/frames.h"

namespace testsupport {

namespace {

// Ethernet header: two 6-byte addresses and the type. IpLen is an IPv4 header without options, the
// only kind built here; the checks read the real length from the frame.
constexpr std::size_t EthLen = 14;
constexpr std::size_t IpLen = 20;

// The IPv4 datagram of a frame: header length and total length taken from the header, checked
// against the frame. Returns false when the frame cannot hold what the header claims.
bool Datagram(const Bytes& Frame, std::size_t& HeaderLen, std::size_t& TotalLen)
{
    // The size test must come first: it keeps the fixed-offset reads of the type and the IPv4
    // header inside the frame.
    if (Frame.size() < EthLen + IpLen || Get16(Frame, 12) != 0x0800) {
        return false;
    }
    // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    HeaderLen = static_cast<std::size_t>(Frame[EthLen] & 0x0F) * 4;
    TotalLen = Get16(Frame, EthLen + 2);
    // The frame may be longer than the datagram, since short frames carry padding behind it.
    return HeaderLen >= IpLen && TotalLen >= HeaderLen && EthLen + TotalLen <= Frame.size();
}

}  // namespace

// Left unfolded, as the starting Sum for InternetSum. The protocol counts as a 16-bit word whose
// high byte is zero.
std::uint32_t PseudoHeaderSum(ULONG SrcIP, ULONG DstIP, std::uint8_t Protocol, std::size_t Length)
{
    return (SrcIP >> 16) + (SrcIP & 0xFFFF) + (DstIP >> 16) + (DstIP & 0xFFFF) + Protocol +
           static_cast<std::uint32_t>(Length);
}

// Returns the folded sum uncomplemented: builders store its complement, and checks that sum over a
// stored checksum expect 0xFFFF. The caller must keep Start + Size within Data.
std::uint16_t InternetSum(const Bytes& Data, std::size_t Start, std::size_t Size, std::uint32_t Sum)
{
    for (std::size_t i = 0; i < Size; i += 2) {
        const std::uint32_t High = Data[Start + i];
        // An odd last byte is paired with zero: 01 02 03 sums as 0x0102 + 0x0300 = 0x0402.
        const std::uint32_t Low = i + 1 < Size ? Data[Start + i + 1] : 0;
        Sum += (High << 8) | Low;
    }
    // One fold can carry again: 0x1FFFF becomes 0x10000, then 1.
    while ((Sum >> 16) != 0) {
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
    return static_cast<std::uint16_t>(Sum);
}

Bytes EthHeader(const MAC& Dst, const MAC& Src, std::uint16_t Type)
{
    Bytes Out;
    PutMAC(Out, Dst);
    PutMAC(Out, Src);
    Put16(Out, Type);
    return Out;
}

// EthDst is separate from TargetMAC, so a request can be broadcast while its target field holds
// something else. The result is 42 bytes, unpadded.
Bytes ArpFrame(std::uint16_t Operation, const MAC& SenderMAC, ULONG SenderIP, const MAC& TargetMAC,
               ULONG TargetIP, const MAC& EthDst)
{
    Bytes Out = EthHeader(EthDst, SenderMAC, 0x0806);
    Put16(Out, 1);       // Ethernet
    Put16(Out, 0x0800);  // IPv4
    Out.push_back(6);
    Out.push_back(4);
    Put16(Out, Operation);
    PutMAC(Out, SenderMAC);
    Put32(Out, SenderIP);
    PutMAC(Out, TargetMAC);
    Put32(Out, TargetIP);
    return Out;
}

Bytes Ipv4Frame(const MAC& Dst, const MAC& Src, ULONG SrcIP, ULONG DstIP, std::uint8_t Protocol,
                const Bytes& Payload, std::uint16_t Identification, std::uint8_t TTL)
{
    Bytes Out = EthHeader(Dst, Src, 0x0800);
    Out.push_back(0x45);
    Out.push_back(0);
    // Counts the IPv4 header and payload, not the Ethernet header.
    Put16(Out, static_cast<std::uint16_t>(IpLen + Payload.size()));
    Put16(Out, Identification);
    Put16(Out, 0);  // flags and fragment offset
    Out.push_back(TTL);
    Out.push_back(Protocol);
    Put16(Out, 0);
    Put32(Out, SrcIP);
    Put32(Out, DstIP);
    // The field held zero while it was summed. Only the header is covered, so this can be done
    // before the payload is appended.
    Store16(Out, EthLen + 10, static_cast<std::uint16_t>(~InternetSum(Out, EthLen, IpLen)));
    Out.insert(Out.end(), Payload.begin(), Payload.end());
    return Out;
}

// The checksum covers the whole message and, unlike UDP's, no pseudo header.
Bytes IcmpMessage(std::uint8_t Type, std::uint8_t Code, const Bytes& Body)
{
    Bytes Out{Type, Code};
    Put16(Out, 0);
    Out.insert(Out.end(), Body.begin(), Body.end());
    Store16(Out, 2, static_cast<std::uint16_t>(~InternetSum(Out, 0, Out.size())));
    return Out;
}

Bytes IcmpEcho(std::uint8_t Type, std::uint8_t Code, std::uint16_t Id, std::uint16_t Seq, const Bytes& Data)
{
    Bytes Body;
    Put16(Body, Id);
    Put16(Body, Seq);
    Body.insert(Body.end(), Data.begin(), Data.end());
    return IcmpMessage(Type, Code, Body);
}

// The IP addresses enter only the checksum, so they must match those of the datagram that carries
// the segment.
Bytes UdpSegment(ULONG SrcIP, ULONG DstIP, std::uint16_t SrcPort, std::uint16_t DstPort, const Bytes& Data,
                 bool WithChecksum)
{
    Bytes Out;
    Put16(Out, SrcPort);
    Put16(Out, DstPort);
    Put16(Out, static_cast<std::uint16_t>(8 + Data.size()));
    Put16(Out, 0);
    Out.insert(Out.end(), Data.begin(), Data.end());
    if (WithChecksum) {
        const auto Checksum = static_cast<std::uint16_t>(
            ~InternetSum(Out, 0, Out.size(), PseudoHeaderSum(SrcIP, DstIP, 17, Out.size())));
        // The substitute still verifies, because adding 0xFFFF to a sum of 0xFFFF gives 0x1FFFE,
        // which folds to 0xFFFF.
        Store16(Out, 6, Checksum == 0 ? 0xFFFF : Checksum);  // 0 on the wire would mean "none"
    }
    return Out;
}

Bytes UdpFrame(const MAC& Dst, const MAC& Src, ULONG SrcIP, ULONG DstIP, std::uint16_t SrcPort,
               std::uint16_t DstPort, const Bytes& Data, bool WithChecksum)
{
    return Ipv4Frame(Dst, Src, SrcIP, DstIP, 17, UdpSegment(SrcIP, DstIP, SrcPort, DstPort, Data, WithChecksum));
}

// Longer frames pass unchanged. The added zeros lie beyond the IPv4 total length, so the checksum
// checks ignore them.
Bytes AsSent(Bytes Frame)
{
    if (Frame.size() < EthMinFrameSize) {
        Frame.resize(EthMinFrameSize, 0);
    }
    return Frame;
}

bool Ipv4HeaderChecksumOk(const Bytes& Frame)
{
    std::size_t HeaderLen = 0;
    std::size_t TotalLen = 0;
    // Datagram must succeed first, as it sets HeaderLen.
    return Datagram(Frame, HeaderLen, TotalLen) && InternetSum(Frame, EthLen, HeaderLen) == 0xFFFF;
}

bool UdpChecksumOk(const Bytes& Frame)
{
    std::size_t HeaderLen = 0;
    std::size_t TotalLen = 0;
    if (!Datagram(Frame, HeaderLen, TotalLen) || Frame[EthLen + 9] != 17 || TotalLen < HeaderLen + 8) {
        return false;
    }
    const std::size_t Start = EthLen + HeaderLen;
    const std::size_t UdpLen = Get16(Frame, Start + 4);
    // A zero checksum means the sender computed none; it is refused here although UDP over IPv4
    // permits it.
    if (UdpLen < 8 || UdpLen > TotalLen - HeaderLen || Get16(Frame, Start + 6) == 0) {
        return false;
    }
    const ULONG SrcIP = Get32(Frame, EthLen + 12);
    const ULONG DstIP = Get32(Frame, EthLen + 16);
    return InternetSum(Frame, Start, UdpLen, PseudoHeaderSum(SrcIP, DstIP, 17, UdpLen)) == 0xFFFF;
}

bool IcmpChecksumOk(const Bytes& Frame)
{
    std::size_t HeaderLen = 0;
    std::size_t TotalLen = 0;
    if (!Datagram(Frame, HeaderLen, TotalLen) || Frame[EthLen + 9] != 1 || TotalLen < HeaderLen + 4) {
        return false;
    }
    // Sums to the end of the datagram, not of the frame, which leaves padding out.
    return InternetSum(Frame, EthLen + HeaderLen, TotalLen - HeaderLen) == 0xFFFF;
}

// --- DHCP -----------------------------------------------------------------------------------------

Bytes DhcpMessage(std::uint8_t Op, ULONG XID, ULONG YourIP, ULONG ServerAddress, const Bytes& Options, ULONG Cookie)
{
    Bytes Out{Op, 1, 6, 0};  // Ethernet, 6-byte addresses, no hops
    Put32(Out, XID);
    Put16(Out, 0);       // secs
    Put16(Out, 0x8000);  // flags: answer by broadcast
    Put32(Out, 0);       // ciaddr
    Put32(Out, YourIP);
    Put32(Out, ServerAddress);
    Put32(Out, 0);  // giaddr
    PutMAC(Out, DeviceMAC);
    // 34 bytes are written so far; the fixed part ends at 236, where the cookie goes.
    Out.resize(236, 0);  // the rest of chaddr, sname and file
    Put32(Out, Cookie);
    Out.insert(Out.end(), Options.begin(), Options.end());
    return Out;
}

Bytes ClientMessage(ULONG XID, const Bytes& Options)
{
    Bytes Out = DhcpMessage(1, XID, 0, 0, Options);
    // Pads with zeros, but would also cut: 240 bytes precede the options, leaving room for 60.
    Out.resize(300, 0);
    return Out;
}

Bytes Opt32(std::uint8_t Code, ULONG Value)
{
    Bytes Out{Code, 4};
    Put32(Out, Value);
    return Out;
}

Bytes HostNameOption(const std::string& Name)
{
    return Cat({Bytes{12, static_cast<std::uint8_t>(Name.size())}, Bytes(Name.begin(), Name.end())});
}

Bytes DiscoverOptions(ULONG RequestedIP)
{
    // Option 50 is left out when RequestedIP is 0. The last bytes ask for two parameters, subnet
    // mask (1) and router (3), then end the options (255).
    return Cat({OptType(1), HostNameOption(DeviceName), RequestedIP != 0 ? Opt32(50, RequestedIP) : Bytes{},
                Bytes{55, 2, 1, 3, 255}});
}

Bytes RequestOptions(ULONG RequestedIP, ULONG ServerID)
{
    // Option 54 names the server whose offer is taken.
    return Cat({OptType(3), HostNameOption(DeviceName), Opt32(50, RequestedIP), Opt32(54, ServerID),
                Bytes{55, 2, 1, 3, 255}});
}

Bytes DhcpServer::Reply(std::uint8_t Type, ULONG XID) const
{
    constexpr std::uint8_t Refusal = 6;
    Bytes Options = Cat({OptType(Type), Opt32(54, Identifier)});
    // A refusal (DHCPNAK) grants nothing, so it carries no mask, router or lease time, and its
    // address is 0. Other replies include the lease time only when Lease is set.
    if (Type != Refusal) {
        Options = Cat({Options, Opt32(1, Mask), Opt32(3, Router), Lease ? Opt32(51, *Lease) : Bytes{}});
    }
    Options.push_back(255);
    return DhcpReply(XID, Type == Refusal ? 0 : Address, Options);
}

Bytes DhcpServerFrame(const Bytes& Message, std::uint16_t SourcePort)
{
    // Broadcast at both the Ethernet and IP level, so it can reach a client that has no address
    // yet.
    return UdpFrame(BroadcastMAC, GatewayMAC, GatewayIP, LimitedBroadcast, SourcePort, 68, Message);
}

}  // namespace testsupport
