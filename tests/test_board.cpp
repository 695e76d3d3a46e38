// The firmware's own start-up steps and the whole stack running on the board model: the greeting
// leaves through the UART, frames come in through the EMAC's receive ring and the answers leave
// through its transmit ring, with Timer0 ticking underneath.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/echoapp.h"
#include "drivers/uart0.h"
#include "net/ipservice.h"
#include "net/udpservice.h"
#include "startup/system.h"
#include "sys/systime.h"
#include "emulator/models/board.h"
#include "tests/support/testif.h"

namespace {

using testsupport::Bytes;
using testsupport::IP;

constexpr testsupport::MAC DeviceMAC = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
constexpr testsupport::MAC PeerMAC = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
constexpr testsupport::MAC Broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr ULONG DeviceIP = IP(192, 168, 1, 2);
constexpr ULONG PeerIP = IP(192, 168, 1, 10);

std::string Str(const UCHAR* Text) { return reinterpret_cast<const char*>(Text); }

// The board as main leaves it before StartNet: clocks aside, everything the firmware sets up.
class BoardFirmware : public ::testing::Test {
protected:
    void SetUp() override
    {
        B.TheBus.Logging = false;
        B.TheBus.CyclesPerAccess = 50;
        SysInit();
        InitSysTime();
        HardwareInit();
        SoftwareInit();
        UART0HardwInit(12000000, 3, 9600);
    }
    void DrainConsole() { B.Run(4000 * B.Uart0.CyclesPerByte()); }
    model::Board B;
};

TEST_F(BoardFirmware, GreetingLeavesThroughUart0)
{
    HelloMessage();
    DrainConsole();
    EXPECT_EQ(B.Uart0.Line, Str(Hello1) + Str(Hello2) + "08-14-16-22-28-2D" + Str(Hello3));
    EXPECT_EQ(B.Uart0.Divisor(), 78U);
    EXPECT_TRUE(B.CpuFaults.empty());
}

TEST_F(BoardFirmware, AnswersArpAndEchoesUdpThroughTheEmacRings)
{
    PtrEMACInstanceRecT Interface = InitPHYLayerInstance(MachineMACAddr, Mode_AutoNeg);
    PtrIPLayerInstanceRecT IPLayer = InitIPLayerInstance(Interface, 0, 0);
    SetIPAdresses(IPLayer, DeviceIP, IP(255, 255, 255, 0), IP(192, 168, 1, 1));
    PtrUDPLayerInstanceRecT UDPLayer = StandardAddUDPInstance(IPLayer);
    PtrUDPSocketDescriptionRecT Socket = CreateUDPSocket(UDPLayer);
    ASSERT_NE(Socket, nullptr);
    ASSERT_EQ(BindUDPSocket(Socket, UDPPortNumber), 0);
    SetUDPListen(Socket, UDPStreamService);
    auto Pass = [&] {
        B.Run(57600);  // one Timer0 tick per pass
        SysTimerPool();
        IPLayer->IPLayerPoolService(IPLayer);
    };

    ASSERT_TRUE(B.Emac.Receive(testsupport::ArpFrame(1, PeerMAC, PeerIP, {}, DeviceIP, Broadcast)));
    Pass();
    ASSERT_EQ(B.Emac.Sent.size(), 1U);
    Bytes Reply = testsupport::ArpFrame(2, DeviceMAC, DeviceIP, PeerMAC, PeerIP, PeerMAC);
    Reply.resize(64, 0);  // padded by the driver
    EXPECT_EQ(B.Emac.Sent[0], Reply);

    const Bytes Hello = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(B.Emac.Receive(testsupport::UdpFrame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 5000, 20001, Hello)));
    Pass();
    // The peer is not known yet: the device asks for it and parks the echo.
    ASSERT_EQ(B.Emac.Sent.size(), 2U);
    EXPECT_EQ(Bytes(B.Emac.Sent[1].begin(), B.Emac.Sent[1].begin() + 6), Bytes(Broadcast.begin(), Broadcast.end()));
    ASSERT_TRUE(B.Emac.Receive(testsupport::ArpFrame(2, PeerMAC, PeerIP, DeviceMAC, DeviceIP, DeviceMAC)));
    for (int i = 0; i < 3; ++i) {
        Pass();
    }
    ASSERT_EQ(B.Emac.Sent.size(), 3U);
    const Bytes& Echo = B.Emac.Sent[2];
    const Bytes Expected = testsupport::UdpFrame(PeerMAC, DeviceMAC, DeviceIP, PeerIP, 20001, 5000,
                                                 {'E', 'c', 'h', 'o', ':', ' ', 'h', 'e', 'l', 'l', 'o'});
    ASSERT_EQ(Expected.size(), 53U);
    ASSERT_EQ(Echo.size(), 64U);  // padded by the driver
    EXPECT_EQ(Bytes(Echo.begin(), Echo.begin() + 14), Bytes(Expected.begin(), Expected.begin() + 14));
    // The IPv4 header's identification is the stack's own; UDP header and data are fixed.
    Bytes Tail(Expected.begin() + 34, Expected.end());
    Tail.resize(30, 0);
    EXPECT_EQ(Bytes(Echo.begin() + 34, Echo.end()), Tail);
    EXPECT_TRUE(testsupport::Ipv4HeaderChecksumOk(Echo));
    EXPECT_TRUE(testsupport::UdpChecksumOk(Echo));

    DrainConsole();
    EXPECT_NE(B.Uart0.Line.find("\r\nPrzyszedl pakiet UDP od IP=192.168.1.10, port=5000 odeslano te echo.\r\n"),
              std::string::npos);
    EXPECT_TRUE(B.CpuFaults.empty());
    EXPECT_TRUE(B.TheBus.Faults.empty());
}

}  // namespace
