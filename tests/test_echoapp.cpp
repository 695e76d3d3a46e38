// The application: start-up through the DHCP wait to the open echo socket, the two halts, the
// echo responder driven by frames through the whole stack, and the console reports.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <functional>
#include <string>

#include "app/echoapp.h"
#include "tests/support/appstack.h"
#include "tests/support/fixture.h"
#include "tests/support/seams.h"
#include "util/variant.h"

int FirmwareMain();

// This program is linked with --wrap for SysTimerPool and CreateUDPSocket (tests/app.cmake).
// The first gives a test a step at the start of every pass of the firmware's own loops, and a
// way out of them; the second lets a test take sockets away just before the application asks.
extern "C" {
void __real__Z12SysTimerPoolv();
PtrUDPSocketDescriptionRecT __real__Z15CreateUDPSocketP20UDPLayerInstanceRecT(PtrUDPLayerInstanceRecT Layer);
}

namespace {

using namespace testsupport;

std::function<void()> EachPass;
unsigned PassCount;
bool LeaveRequested;
std::jmp_buf LeaveFirmware;

// The firmware's IP layer, seen when the DHCP client asks for its socket during StartNet.
PtrIPLayerInstanceRecT FirmwareIPLayer;

enum class SocketPlot { None, TakeAll, TakeEchoPort };
SocketPlot Plot = SocketPlot::None;

}  // namespace

extern "C" void __wrap__Z12SysTimerPoolv()
{
    __real__Z12SysTimerPoolv();
    ++PassCount;
    if (EachPass) {
        EachPass();
    }
    if (LeaveRequested) {
        LeaveRequested = false;
        std::longjmp(LeaveFirmware, 1);
    }
}

// Once the DHCP client listens, the next socket asked for is the application's echo socket.
extern "C" PtrUDPSocketDescriptionRecT __wrap__Z15CreateUDPSocketP20UDPLayerInstanceRecT(PtrUDPLayerInstanceRecT Layer)
{
    FirmwareIPLayer = Layer->IPLayerInstance;
    if (Plot != SocketPlot::None && LocateUDPListen(Layer, DHCPClientPortNo) != NIL) {
        if (Plot == SocketPlot::TakeAll) {
            while (__real__Z15CreateUDPSocketP20UDPLayerInstanceRecT(Layer) != NIL) {
            }
        } else {
            BindUDPSocket(__real__Z15CreateUDPSocketP20UDPLayerInstanceRecT(Layer), UDPPortNumber);
        }
    }
    return __real__Z15CreateUDPSocketP20UDPLayerInstanceRecT(Layer);
}

namespace {

// Runs the firmware from main until a pass step asks to leave.
void RunFirmware()
{
    if (setjmp(LeaveFirmware) == 0) {
        FirmwareMain();
    }
}

bool IsUdp(const Bytes& Frame)
{
    return Frame.size() >= 42 && Frame[12] == 0x08 && Frame[13] == 0x00 && Frame[23] == 17;
}

// A DHCP server on the wire: answers each DHCPDISCOVER the firmware has sent with an offer and
// each DHCPREQUEST with an acknowledgement of 192.168.1.2/24, gateway 192.168.1.1, one day.
struct ScriptedDhcpServer {
    std::size_t Seen = 0;
    unsigned Discovers = 0;
    unsigned Requests = 0;
    ULONG FirstXID = 0;

    void Serve()
    {
        const DhcpServer Server{.Lease = 86400};
        const std::vector<Bytes>& Sent = SentFrames();
        for (; Seen < Sent.size(); ++Seen) {
            const Bytes& Frame = Sent[Seen];
            if (!IsUdp(Frame) || Get16(Frame, 36) != DHCPServerPortNo || Frame.size() < 42 + 243) {
                continue;
            }
            const ULONG XID = Get32(Frame, 42 + 4);
            const UCHAR Type = Frame[42 + 242];  // the client sends option 53 first
            if (Type == DHCP_DHCPDISCOVER) {
                FirstXID = Discovers++ == 0 ? XID : FirstXID;
                InjectFrame(DhcpServerFrame(Server.Reply(DHCP_DHCPOFFER, XID)));
            } else if (Type == DHCP_DHCPREQUEST) {
                ++Requests;
                InjectFrame(DhcpServerFrame(Server.Reply(DHCP_DHCPACK, XID)));
            }
        }
    }
};

const std::string Greeting =
    "\r\nHello: serwer UDP z konfiguracja poprzez DHCP"
    "\r\nTo co wiadomo, to jedynie moj adres MAC=08-14-16-22-28-2D"
    "\r\nOczekiwanie na przydzial adresow...\r\n";

std::string DhcpReport(const char* Address, const char* NetMask, const char* Router)
{
    return std::string("\r\nParametry przydzielone przez DHCP:\r\nAdres IP=") + Address + "\r\nMaska podsieci=" +
           NetMask + "\r\nAdres bramy domyslnej=" + Router + "\r\n************************\r\n";
}

std::string EchoReport(const char* Sender, const char* Port)
{
    return std::string("\r\nPrzyszedl pakiet UDP od IP=") + Sender + ", port=" + Port + " odeslano te echo.\r\n";
}

// The reply the device must send: from its port 20001 to the sender, IPv4 identification Id.
Bytes EchoFrame(const MAC& To, ULONG ToIP, USHORT ToPort, const Bytes& Reply, USHORT Id)
{
    return Ipv4Frame(To, DeviceMAC, DeviceIP, ToIP, Prot_UDP, UdpSegment(DeviceIP, ToIP, UDPPortNumber, ToPort, Reply), Id);
}

// quistel prints nothing but the report; velmora has its traces around it.
void ExpectConsoleHolds(const std::string& Console, const std::string& Report)
{
    if constexpr (TraceBuild) {
        EXPECT_NE(Console.find(Report), std::string::npos) << Console;
    } else {
        EXPECT_EQ(Console, Report);
    }
}

// The firmware run from its main; the stack the fixture brings up is built again by the firmware.
class StartUp : public StackTest {
protected:
    void SetUp() override
    {
        StackTest::SetUp();
        PassCount = 0;
        LeaveRequested = false;
        Plot = SocketPlot::None;
        FirmwareIPLayer = nullptr;
        ConsoleSetUp = {};
    }
    void TearDown() override
    {
        EachPass = nullptr;
        Plot = SocketPlot::None;
        StackTest::TearDown();
    }

    // Gives up if the firmware is still looping after this many passes.
    static constexpr unsigned PassLimit = 2000;
};

// Passes of the firmware's loops that entered the IP layer through its IPLayerPoolService entry.
unsigned PoolServiceCalls;
void CountedPool(PtrIPLayerInstanceRecT IPLayer)
{
    ++PoolServiceCalls;
    IPLayerPool(IPLayer);
}

// Both loops, the wait for DHCP and the service loop, enter the IP layer through its service
// table on every pass: an entry put in the table decides what each pass does.
TEST_F(StartUp, GreetsWaitsForTheLeaseThenEchoes)
{
    ScriptedDhcpServer Server;
    bool Serving = false;
    USHORT Id = 0;
    unsigned PassesMissingTheTable = 0;
    PoolServiceCalls = 0;
    EachPass = [&] {
        if (PassCount == 1) {
            ASSERT_NE(FirmwareIPLayer, nullptr);
            FirmwareIPLayer->IPLayerPoolService = CountedPool;
            // Before the lease there is no echo socket: this datagram must go unanswered.
            InjectFrame(UdpFrame(BroadcastMAC, PeerMAC, PeerIP, 0xFFFFFFFF, 5000, UDPPortNumber, Text("early")));
        }
        // Each pass calls SysTimerPool, then the IP layer's entry.
        PassesMissingTheTable += PoolServiceCalls == PassCount - 1 ? 0 : 1;
        PoolServiceCalls = PassCount - 1;
        Server.Serve();
        const bool Reported = ConsoleText().find("************************") != std::string::npos;
        if (Reported && !Serving) {
            // The report came from the last pass of the DHCP wait: this pass is the service loop's.
            Serving = true;
            Id = AutoIdentyficationCounter;
            InjectFrame(ArpFrame(2, PeerMAC, PeerIP, DeviceMAC, DeviceIP, DeviceMAC));
            InjectFrame(UdpFrame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 5000, UDPPortNumber, Text("hello")));
        }
        const std::vector<Bytes>& Sent = SentFrames();
        const bool Echoed = !Sent.empty() && IsUdp(Sent.back()) && Get16(Sent.back(), 34) == UDPPortNumber;
        LeaveRequested = Echoed || PassCount > PassLimit;
    };
    RunFirmware();
    TimersHeldAtEnd = 1;  // the firmware's lease timer

    EXPECT_TRUE(Serving);
    // The console at 9600 baud from the 12 MHz peripheral clock, 8 data bits, no parity, 1 stop bit.
    EXPECT_EQ(ConsoleSetUp.Calls, 1u);
    EXPECT_EQ(ConsoleSetUp.PeriphClk, 12000000u);
    EXPECT_EQ(ConsoleSetUp.SerialMode, 3u);
    EXPECT_EQ(ConsoleSetUp.SerialSpeed, 9600u);
    EXPECT_EQ(PassesMissingTheTable, 0u) << "of " << PassCount << " passes";
    EXPECT_EQ(Server.Discovers, 1u);
    EXPECT_EQ(Server.Requests, 1u);
    std::vector<Bytes>& Sent = SentFrames();
    ASSERT_FALSE(Sent.empty());
    EXPECT_EQ(Sent.back(), AsSent(EchoFrame(PeerMAC, PeerIP, 5000, Text("Echo: hello"), Id)));
    for (std::size_t i = 0; i + 1 < Sent.size(); ++i) {
        EXPECT_FALSE(IsUdp(Sent[i]) && Get16(Sent[i], 34) == UDPPortNumber) << "echo before the lease, frame " << i;
    }

    const std::string Console = TakeConsole();
    const std::string Report = DhcpReport("192.168.1.2", "255.255.255.0", "192.168.1.1");
    const std::string Echo = EchoReport("192.168.1.10", "5000");
    if constexpr (TraceBuild) {
        EXPECT_EQ(Console.substr(0, Greeting.size()), Greeting);
        const std::size_t ReportAt = Console.find(Report);
        ASSERT_NE(ReportAt, std::string::npos) << Console;
        EXPECT_NE(Console.find(Echo, ReportAt), std::string::npos) << Console;
        char XID[9];
        std::snprintf(XID, sizeof(XID), "%08X", static_cast<unsigned>(Server.FirstXID));
        const std::string DiscoverTrace =
            std::string("\r\nPakiet DHCP:\r\nopt=01 zapytanie/zadanie\r\nHTYPE=01\r\nHLEN=06\r\nXID=") + XID +
            "\r\nciadr=0.0.0.0\r\nyiadr=0.0.0.0\r\nsiadr=0.0.0.0\r\ngiadr=0.0.0.0\r\nchadr=08-14-16-22-28-2D"
            "\r\nsname=\r\nmagic cookie=63825363\r\nmsg type=01 faza DHCP_DHCPDISCOVER"
            "\r\nidentyfikator klienta=LPC2378\r\nkoniec ciasteczek\r\n\r\n\r\n";
        EXPECT_NE(Console.find(DiscoverTrace), std::string::npos) << Console;
    } else {
        EXPECT_EQ(Console, Greeting + Report + Echo);
    }
}

using StartUpDeathTest = StartUp;

TEST_F(StartUpDeathTest, HaltsWhenNoSocketIsFreeOrThePortIsTaken)
{
    struct Case {
        SocketPlot Plan;
        const char* LastWords;
    };
    const Case Cases[] = {
        {SocketPlot::TakeAll, "\\*{24}\r\n\r\nProblem z tworzeniem gniazdka\r\n$"},
        {SocketPlot::TakeEchoPort, "\\*{24}\r\n\r\nProblem z nadaniem numeru gniazdku\r\n$"},
    };
    for (const Case& C : Cases) {
        ScriptedDhcpServer Server;
        EachPass = [&] {
            Server.Serve();
            LeaveRequested = PassCount > PassLimit;
        };
        Plot = C.Plan;
        EXPECT_EXIT(RunFirmware(), ::testing::ExitedWithCode(3), C.LastWords);
    }
}

// The echo socket of the application on the configured stack.
class EchoService : public StackTest {
protected:
    StackConfigT Config() const override { return {.EchoService = UDPStreamService}; }

    void LearnPeer()
    {
        Learn(PeerMAC, PeerIP);
        RunPass(IPLayer);
        SentFrames().clear();
        TakeConsole();
    }

    void Receive(ULONG From, USHORT FromPort, const Bytes& Data, ULONG To = DeviceIP)
    {
        InjectFrame(UdpFrame(DeviceMAC, PeerMAC, From, To, FromPort, UDPPortNumber, Data));
        RunPasses(IPLayer, 3);
    }
};

TEST_F(EchoService, RepliesWithThePrefixAndAtMost120BytesUpToTheFirstZero)
{
    Bytes Long(200);
    for (std::size_t i = 0; i < Long.size(); ++i) {
        Long[i] = static_cast<std::uint8_t>('A' + i % 26);
    }
    Bytes LongReply = Text("Echo: ");
    LongReply.insert(LongReply.end(), Long.begin(), Long.begin() + EchoDataLimit);
    struct Case {
        const char* Name;
        USHORT Port;
        Bytes Data;
        Bytes Reply;
        const char* PortText;
    };
    const Case Cases[] = {
        {"hello", 5000, Text("hello"), Text("Echo: hello"), "5000"},
        {"200 bytes cut to 120", 5001, Long, LongReply, "5001"},
        {"zero byte ends the reply", 5002, Bytes{'a', 'b', 0, 'd', 'e'}, Text("Echo: ab"), "5002"},
        {"port 7 without spaces", 7, Text("x"), Text("Echo: x"), "7"},
    };
    LearnPeer();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const USHORT Id = AutoIdentyficationCounter;
        Receive(PeerIP, C.Port, C.Data);
        EXPECT_EQ(TakeSent(), AsSent(EchoFrame(PeerMAC, PeerIP, C.Port, C.Reply, Id)));
        EXPECT_TRUE(SentFrames().empty());
        ExpectConsoleHolds(TakeConsole(), EchoReport("192.168.1.10", C.PortText));
    }
}

// The UDP layer delivers no datagram without data, so the handler is called directly here.
TEST_F(EchoService, EmptyDatagramGetsThePrefixAlone)
{
    LearnPeer();
    const USHORT Id = AutoIdentyficationCounter;
    UCHAR Nothing[1] = {'z'};
    UDPStreamService(Stack.Echo, PeerIP, 5000, DeviceIP, UDPPortNumber, Nothing, 0);
    EXPECT_EQ(TakeSent(), AsSent(EchoFrame(PeerMAC, PeerIP, 5000, Text("Echo: "), Id)));
    ExpectConsoleHolds(TakeConsole(), EchoReport("192.168.1.10", "5000"));
}

TEST_F(EchoService, ReplyWaitsForTheSendersAddress)
{
    const USHORT Id = AutoIdentyficationCounter;
    Receive(PeerIP, 5000, Text("hello"));
    EXPECT_EQ(TakeSent(), AsSent(ArpFrame(1, DeviceMAC, DeviceIP, MAC{}, PeerIP, BroadcastMAC)));
    EXPECT_TRUE(SentFrames().empty());

    InjectFrame(ArpFrame(2, PeerMAC, PeerIP, DeviceMAC, DeviceIP, DeviceMAC));
    RunPasses(IPLayer, 3);
    EXPECT_EQ(TakeSent(), AsSent(EchoFrame(PeerMAC, PeerIP, 5000, Text("Echo: hello"), Id)));
    EXPECT_TRUE(SentFrames().empty());
}

// Datagrams from forged senders, whose echoes wait for ARP replies that never come, must not
// leave the device unable to answer a real peer it has not met: that peer is asked for at once
// and answered as soon as it replies.
TEST_F(EchoService, ForgedSendersDoNotStarveANewPeer)
{
    // A datagram "pin" to port 20001 from 192.168.1.77, which nobody answers for.
    const Bytes Forged = FromHex("08141622282D02005E1000EE08004500001F123400004011E4FAC0A8014DC0A80102"
                                 "9C404E21000BB36C70696E");
    const MAC ForgedMAC = {0x02, 0x00, 0x5E, 0x10, 0x00, 0xEE};
    for (unsigned i = 0; i < 8; ++i) {
        const ULONG From = IP(192, 168, 1, 77 + i);
        const Bytes Frame = UdpFrame(DeviceMAC, ForgedMAC, From, DeviceIP, 40000, UDPPortNumber, Text("pin"));
        ASSERT_TRUE(i != 0 || Frame == Forged);
        InjectFrame(Frame);
        RunPasses(IPLayer, 3);
        EXPECT_EQ(TakeSent(), AsSent(ArpFrame(1, DeviceMAC, DeviceIP, MAC{}, From, BroadcastMAC)));
    }
    TakeConsole();

    const USHORT Id = AutoIdentyficationCounter;
    Receive(PeerIP, 5000, Text("hello"));
    EXPECT_EQ(TakeSent(), AsSent(ArpFrame(1, DeviceMAC, DeviceIP, MAC{}, PeerIP, BroadcastMAC)));
    InjectFrame(ArpFrame(2, PeerMAC, PeerIP, DeviceMAC, DeviceIP, DeviceMAC));
    RunPasses(IPLayer, 3);
    EXPECT_EQ(TakeSent(), AsSent(EchoFrame(PeerMAC, PeerIP, 5000, Text("Echo: hello"), Id)));
    EXPECT_TRUE(SentFrames().empty());
    RunTimeEvents(SendQMaxLifeTime + 1);
}

// No echo to a sender that no host can be, nor to another echo responder: either would let one
// spoofed datagram bounce between devices for ever. The report is still printed.
TEST_F(EchoService, NoReplyToBroadcastZeroOrEchoPortSenders)
{
    struct Case {
        const char* Name;
        ULONG From;
        USHORT Port;
        const char* Report;
    };
    const Case Cases[] = {
        {"0.0.0.0", 0, 5000, "\r\nPrzyszedl pakiet UDP od IP=0.0.0.0, port=5000 odeslano te echo.\r\n"},
        {"all-ones", 0xFFFFFFFF, 5000, "\r\nPrzyszedl pakiet UDP od IP=255.255.255.255, port=5000 odeslano te echo.\r\n"},
        {"subnet broadcast", IP(192, 168, 1, 255), 5000,
         "\r\nPrzyszedl pakiet UDP od IP=192.168.1.255, port=5000 odeslano te echo.\r\n"},
        {"echo port", PeerIP, UDPPortNumber, "\r\nPrzyszedl pakiet UDP od IP=192.168.1.10, port=20001 odeslano te echo.\r\n"},
    };
    LearnPeer();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Receive(C.From, C.Port, Text("ping"));
        EXPECT_TRUE(SentFrames().empty());
        SentFrames().clear();
        ExpectConsoleHolds(TakeConsole(), C.Report);
    }

    // The last address of another subnet is an ordinary host there: it gets its echo.
    SetIPAdresses(IPLayer, DeviceIP, IP(255, 255, 0, 0), GatewayIP);
    const USHORT Id = AutoIdentyficationCounter;
    Receive(PeerIP | 0xFF, 5000, Text("ping"));
    InjectFrame(ArpFrame(2, PeerMAC, PeerIP | 0xFF, DeviceMAC, DeviceIP, DeviceMAC));
    RunPasses(IPLayer, 3);
    std::vector<Bytes>& Sent = SentFrames();
    ASSERT_FALSE(Sent.empty());
    EXPECT_EQ(Sent.back(), AsSent(EchoFrame(PeerMAC, PeerIP | 0xFF, 5000, Text("Echo: ping"), Id)));
}

TEST(DhcpReport, PrintsTheGrantedAddressesOnEveryAck)
{
    TakeConsole();
    DHCPNewDataNotify(NIL, IP(192, 168, 1, 2), IP(255, 255, 255, 0), IP(192, 168, 1, 1));
    DHCPNewDataNotify(NIL, IP(10, 0, 0, 9), IP(255, 0, 0, 0), 0);
    EXPECT_EQ(TakeConsole(), DhcpReport("192.168.1.2", "255.255.255.0", "192.168.1.1") +
                                              DhcpReport("10.0.0.9", "255.0.0.0", "0.0.0.0"));
}

TEST(Timer1, CounterRunsFrom0To499)
{
    SoftwareInit();
    for (int i = 0; i < 499; ++i) {
        Timer1Tick();
    }
    EXPECT_EQ(GetIRQCallCounter(), 499u);
    Timer1Tick();
    EXPECT_EQ(GetIRQCallCounter(), 0u);
}

}  // namespace
