// Hostile input through the whole stack: well-formed ARP, ICMP, UDP and DHCP frames cut short
// at every length, their length fields and header fields set to values that lie, and plain
// noise, each received in one main-loop pass with the frame pool marked beforehand. After every
// pass the pool is whole, every frame sent has valid checksums, and no byte of a buffer beyond
// the received frame reaches the wire or the console. The sequence is fixed by its seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/appstack.h"
#include "tests/support/fixture.h"
#include "tests/support/hostile.h"

namespace {

using namespace testsupport;

constexpr std::size_t DhcpStart = udp::Data;
constexpr std::size_t DhcpOptionsStart = DhcpStart + dhcp::Options;

// A small generator of its own, so that the sequence is the same with every standard library.
class Rng {
public:
    explicit Rng(std::uint64_t Seed) : State(Seed) {}
    std::uint64_t Next()
    {
        State += 0x9E3779B97F4A7C15ull;
        std::uint64_t Z = State;
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
        return Z ^ (Z >> 31);
    }
    unsigned Below(unsigned Bound) { return static_cast<unsigned>(Next() % Bound); }
    bool OneIn(unsigned N) { return Below(N) == 0; }
    // Never the marker: only the stack can put marker bytes into what it sends.
    std::uint8_t Byte()
    {
        const auto Value = static_cast<std::uint8_t>(Next());
        return Value == Marker ? 0 : Value;
    }
    Bytes Data(std::size_t Size)
    {
        Bytes Out(Size);
        for (std::uint8_t& B : Out) {
            B = Byte();
        }
        return Out;
    }

private:
    std::uint64_t State;
};

// Lengths that lie: none, too small, off by one either way, far too large.
std::uint16_t LyingLength(Rng& R, std::size_t Actual, std::size_t Header)
{
    const std::uint16_t Choices[] = {
        0,
        1,
        static_cast<std::uint16_t>(Header - 1),
        static_cast<std::uint16_t>(Header),
        static_cast<std::uint16_t>(Header + 1),
        static_cast<std::uint16_t>(Actual - 1),
        static_cast<std::uint16_t>(Actual + 1),
        static_cast<std::uint16_t>(Actual + 100),
        1500,
        1536,
        0x7FFF,
        0xFFFF,
        static_cast<std::uint16_t>(R.Next()),
    };
    return Choices[R.Below(sizeof Choices / sizeof Choices[0])];
}

enum class Kind { ArpRequest, ArpReply, Ping, Echo, EchoBroadcast, DhcpOffer, DhcpAck, DhcpNack, Noise, Count };

// A frame a well-behaved peer or server would send the device in its present state.
Bytes BaseFrame(const StackT& S, Kind K, Rng& R)
{
    const ULONG Own = S.Address();
    switch (K) {
    case Kind::ArpRequest:
        return ArpFrame(1, PeerMAC, PeerIP, MAC{}, Own, BroadcastMAC);
    case Kind::ArpReply:
        return ArpFrame(2, PeerMAC, PeerIP, DeviceMAC, Own, DeviceMAC);
    case Kind::Ping:
        return Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, Own, Prot_ICMP,
                         IcmpEcho(8, 0, 0x0101, static_cast<std::uint16_t>(R.Next()),
                                  R.Data(R.OneIn(8) ? R.Below(1481) : R.Below(96))),
                         static_cast<std::uint16_t>(R.Next()));
    case Kind::Echo:
        return UdpFrame(DeviceMAC, PeerMAC, PeerIP, Own, PeerPort, UDPPortNumber,
                        R.Data(1 + (R.OneIn(8) ? R.Below(1472) : R.Below(200))), !R.OneIn(4));
    case Kind::EchoBroadcast:
        return UdpFrame(BroadcastMAC, PeerMAC, PeerIP, (Own & DeviceMask) | ~DeviceMask, PeerPort, UDPPortNumber,
                        R.Data(1 + R.Below(40)));
    case Kind::DhcpOffer: {
        Bytes Message = DhcpServer{}.Reply(DHCP_DHCPOFFER, S.Client->XID);
        if (R.OneIn(2)) {
            // A server name and a host name option, which the trace prints as they are.
            for (std::size_t i = dhcp::ServerName; i < dhcp::File; ++i) {
                Message[i] = static_cast<std::uint8_t>('a' + R.Below(26));
            }
            Message.pop_back();
            Message.insert(Message.end(), {DHCP_HostNameCode, 5, 'h', 'o', 's', 't', '1', DHCP_PadCode, DHCP_EndCode});
        }
        return DhcpServerFrame(Message);
    }
    case Kind::DhcpAck:
        return DhcpServerFrame(DhcpServer{}.Reply(DHCP_DHCPACK, S.Client->XID));
    case Kind::DhcpNack:
        return DhcpServerFrame(DhcpServer{}.Reply(DHCP_DHCPNACK, S.Client->XID));
    case Kind::Noise:
    case Kind::Count:
        break;
    }
    Bytes Frame = R.Data(R.Below(1537));
    const std::uint16_t Types[] = {FRAME_IP, FRAME_ARP, 0x86DD, 0x05DC, 0x0000, static_cast<std::uint16_t>(R.Next())};
    Store16(Frame, eth::Type, Types[R.Below(6)]);
    if (Frame.size() > ipv4::VersionAndLength && R.OneIn(2)) {
        Frame[ipv4::VersionAndLength] = 0x45;
    }
    return Frame;
}

bool IsDhcp(Kind K) { return K == Kind::DhcpOffer || K == Kind::DhcpAck || K == Kind::DhcpNack; }

// One or more lies told about a well-formed frame.
void Mutate(Bytes& Frame, Kind K, Rng& R)
{
    const unsigned Lies = 1 + R.Below(3);
    for (unsigned Lie = 0; Lie < Lies && !Frame.empty(); ++Lie) {
        switch (R.Below(11)) {
        case 0:  // cut short
            Frame.resize(R.Below(static_cast<unsigned>(Frame.size())));
            break;
        case 1:  // IPv4 total length
            Store16(Frame, ipv4::TotalLength, LyingLength(R, Frame.size() - eth::Payload, 20));
            break;
        case 2:  // UDP length, or the ICMP header where there is no UDP
            Store16(Frame, udp::Length, LyingLength(R, Frame.size() - ipv4::Payload, 8));
            break;
        case 3:  // header length nibble and version
            if (Frame.size() > ipv4::VersionAndLength) {
                Frame[ipv4::VersionAndLength] = static_cast<std::uint8_t>(R.OneIn(2) ? 0x40 | R.Below(16) : (R.Below(16) << 4) | 5);
            }
            break;
        case 4:  // protocol
            if (Frame.size() > ipv4::Protocol) {
                const std::uint8_t Protocols[] = {0, Prot_ICMP, 2, Prot_TCP, Prot_UDP, 255};
                Frame[ipv4::Protocol] = Protocols[R.Below(6)];
            }
            break;
        case 5: {  // EtherType
            const std::uint16_t Types[] = {FRAME_IP, FRAME_ARP, 0x86DD, 0x05DC, 0x0000, 0xFFFF};
            Store16(Frame, eth::Type, Types[R.Below(6)]);
            break;
        }
        case 6:  // a DHCP option length, or the ARP sizes and operation
            if (IsDhcp(K) && Frame.size() > DhcpOptionsStart + 1) {
                // Walk to a random option and let its length lie.
                std::size_t At = DhcpOptionsStart;
                for (unsigned Skip = R.Below(6); Skip > 0 && At + 1 < Frame.size() && Frame[At] != DHCP_EndCode; --Skip) {
                    At += Frame[At] == DHCP_PadCode ? 1 : 2u + Frame[At + 1];
                }
                if (At + 1 < Frame.size()) {
                    const std::size_t Left = Frame.size() - At - 2;
                    const std::uint8_t Sizes[] = {0, 1, 3, 5, 255, static_cast<std::uint8_t>(Left),
                                                  static_cast<std::uint8_t>(Left + 1), R.Byte()};
                    Frame[At + 1] = Sizes[R.Below(8)];
                }
            } else if (Frame.size() > arp::SenderMAC) {
                Frame[arp::HardwareSize + R.Below(4)] = R.OneIn(2) ? R.Byte() : static_cast<std::uint8_t>(R.Below(3));
            }
            break;
        case 7:  // ICMP type and code
            if (Frame.size() > icmp::Code) {
                const std::uint8_t Types[] = {0, 3, 8, 8, 13, 255};
                Frame[icmp::Type] = Types[R.Below(6)];
                Frame[icmp::Code] = static_cast<std::uint8_t>(R.Below(2));
            }
            break;
        case 8:  // trailing bytes behind the datagram
            for (unsigned i = R.Below(64); i > 0 && Frame.size() < EthMaxFrameSzie; --i) {
                Frame.push_back(R.Byte());
            }
            break;
        case 9:  // the DHCP message cut to just around its minimum size
            if (IsDhcp(K)) {
                Frame.resize(std::min(Frame.size(), DhcpStart + DHCP_MINIMUM_PACKET_SIZE - 2 + R.Below(4)));
            }
            break;
        default:  // a few random bytes
            for (unsigned i = 1 + R.Below(4); i > 0; --i) {
                Frame[R.Below(static_cast<unsigned>(Frame.size()))] = R.Byte();
            }
            break;
        }
    }
    if (R.Below(4) != 0) {
        FixChecksums(Frame, R.OneIn(2));
    }
}

class HostileFrames : public StackTest {
protected:
    StackConfigT Config() const override { return FirmwareStack; }

    // Receives the frame; false (with the fault reported) when a rule broke.
    bool Survives(const Bytes& Frame, const std::string& What)
    {
        const std::string Fault = ReceiveHostile(Stack, Frame);
        EXPECT_EQ(Fault, "") << What << ", frame of " << Frame.size() << " bytes:\n" << Hex(Frame);
        return Fault.empty();
    }

    // Keeps the device bound with its peers resolved, so that hostile frames meet the paths
    // that answer them; nothing of this is checked beyond the rules of each pass.
    void Recover()
    {
        if (!Stack.Bound()) {
            Bind(Stack);
        }
        LearnPeerAndGateway(Stack);
        ASSERT_EQ(CheckPass(Stack, {}), "");
    }

    // Recover, and for a DHCP reply put the client where that reply is awaited: a new
    // negotiation for an offer, its offer taken for an acknowledgement or a refusal.
    void AwaitReply(Kind K)
    {
        Recover();
        if (IsDhcp(K)) {
            DHCPClientRenew(Stack.Client);
            if (K != Kind::DhcpOffer) {
                Deliver(DhcpServerFrame(DhcpServer{}.Reply(DHCP_DHCPOFFER, Stack.Client->XID)));
            }
            ASSERT_EQ(CheckPass(Stack, {}), "");
        }
    }

};

TEST_F(HostileFrames, EveryCutOfEveryFrameKind)
{
    ASSERT_TRUE(Bind(Stack));
    for (unsigned K = 0; K < static_cast<unsigned>(Kind::Noise); ++K) {
        const std::string Name = "kind " + std::to_string(K);
        for (std::size_t Cut = 0;; ++Cut) {
            AwaitReply(static_cast<Kind>(K));
            Rng Same(K);
            Bytes Frame = BaseFrame(Stack, static_cast<Kind>(K), Same);
            if (Cut > Frame.size()) {
                break;
            }
            Frame.resize(Cut);
            // Cut with the length fields left as they were, and with them made to agree.
            ASSERT_TRUE(Survives(Frame, Name + " cut at " + std::to_string(Cut)));
            if (Frame.size() >= udp::Data) {
                Store16(Frame, ipv4::TotalLength, static_cast<std::uint16_t>(Frame.size() - eth::Payload));
                Store16(Frame, udp::Length, static_cast<std::uint16_t>(Frame.size() - ipv4::Payload));
                FixChecksums(Frame);
                AwaitReply(static_cast<Kind>(K));
                ASSERT_TRUE(Survives(Frame, Name + " cut to agree at " + std::to_string(Cut)));
            }
        }
    }
}

// While the client negotiates, and again once it holds a lease (and whenever a hostile reply
// has cost it the lease), thousands of mutated frames of every kind and plain noise.
TEST_F(HostileFrames, MutatedFramesWhileNegotiatingAndBound)
{
    Rng R(0x5EED0002);
    for (unsigned N = 0; N < 20000; ++N) {
        if (N < 5000) {
            // A client that a hostile reply has bound starts over, so that it stays negotiating.
            if (Stack.Client->Command == 0) {
                DHCPClientRenew(Stack.Client);
                ASSERT_EQ(CheckPass(Stack, {}), "");
            }
        } else {
            Recover();
        }
        const auto K = static_cast<Kind>(R.Below(static_cast<unsigned>(Kind::Count)));
        Bytes Frame = BaseFrame(Stack, K, R);
        if (K != Kind::Noise) {
            Mutate(Frame, K, R);
        }
        ASSERT_TRUE(Survives(Frame, "frame " + std::to_string(N) + " of kind " + std::to_string(static_cast<int>(K))));
    }
    // The noise has not stopped the device: it still answers a ping.
    Recover();
    ASSERT_TRUE(Stack.Bound());
    std::vector<Bytes> Sent;
    ASSERT_EQ(ReceiveHostile(Stack, BaseFrame(Stack, Kind::Ping, R), &Sent), "");
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0][L4Start], 0) << "an echo reply";
}

}  // namespace
