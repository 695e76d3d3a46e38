// Writes the seed inputs of the fuzz harnesses, built with the tests' own frame builders: well-
// formed frames a peer and the DHCP server send. Usage: fuzz_seeds RECEIVE-FOLDER PARSE-FOLDER.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/receive_input.h"
#include "tests/support/frames.h"

namespace {

using namespace testsupport;
using namespace fuzzinput;

Bytes ArpRequest() { return ArpFrame(1, PeerMAC, PeerIP, ZeroMAC, DeviceIP, BroadcastMAC); }
Bytes ArpReply() { return ArpFrame(2, PeerMAC, PeerIP, DeviceMAC, DeviceIP, DeviceMAC); }
Bytes Ping() { return Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 1, IcmpEcho(8, 0, 1, 1, Text("abcdefgh"))); }
Bytes Echo() { return UdpFrame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, PeerPort, 20001, Text("hello")); }
Bytes Dhcp(std::uint8_t Type) { return DhcpServer{}.Reply(Type, FirstXID); }

// One byte of flags, then the frames with the delimiter between them.
Bytes Receive(std::uint8_t Flags, std::initializer_list<Bytes> Frames)
{
    Bytes Out{Flags};
    bool First = true;
    for (const Bytes& Frame : Frames) {
        if (!First) {
            Out.insert(Out.end(), Delimiter.begin(), Delimiter.end());
        }
        Out.insert(Out.end(), Frame.begin(), Frame.end());
        First = false;
    }
    return Out;
}

bool Write(const std::filesystem::path& Folder, const char* Name, const Bytes& Data)
{
    std::filesystem::create_directories(Folder);
    std::ofstream File(Folder / Name, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
    return static_cast<bool>(File);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RECEIVE-FOLDER PARSE-FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path ReceiveSeeds = argv[1];
    const std::filesystem::path ParseSeeds = argv[2];
    const bool Written =
        Write(ReceiveSeeds, "arp-request", Receive(FixSums | BindFirst, {ArpRequest()})) &&
        Write(ReceiveSeeds, "ping", Receive(FixSums | BindFirst, {Ping()})) &&
        Write(ReceiveSeeds, "udp-echo", Receive(FixSums | BindFirst, {Echo()})) &&
        Write(ReceiveSeeds, "dhcp-offer-ack",
              Receive(FixSums, {DhcpServerFrame(Dhcp(2)), DhcpServerFrame(Dhcp(5))})) &&
        Write(ReceiveSeeds, "dhcp-offer-nack",
              Receive(FixSums | TimePasses, {DhcpServerFrame(Dhcp(2)), DhcpServerFrame(Dhcp(6))})) &&
        Write(ReceiveSeeds, "ping-echo-arp", Receive(BindFirst, {Ping(), Echo(), ArpRequest()})) &&
        Write(ParseSeeds, "dhcp-offer", Dhcp(2)) && Write(ParseSeeds, "dhcp-ack", Dhcp(5)) &&
        Write(ParseSeeds, "dhcp-nak", Dhcp(6)) && Write(ParseSeeds, "arp-request", ArpRequest()) &&
        Write(ParseSeeds, "arp-reply", ArpReply());
    if (!Written) {
        std::fprintf(stderr, "%s: cannot write the seeds\n", argv[0]);
        return 1;
    }
    return 0;
}
