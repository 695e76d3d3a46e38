// Console traces: number printers, frame and header traces, the DHCP message trace and the
// block dump, compared byte for byte with what the console receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "console/trace.h"
#include "tests/support/testif.h"

namespace {

using namespace testsupport;

// Each test starts with an empty console: SetUp takes whatever was already waiting, so the first
// TakeConsole in a test returns just the output of that test.
class Trace : public ::testing::Test {
protected:
    void SetUp() override { TakeConsole(); }

    // A frame buffer whose bytes past Length hold what an earlier, longer frame left there.
    static void Load(OSFrameRecT& Frame, const Bytes& Content, ULONG Length)
    {
        // The filler goes in before the frame and covers the whole array. A trace that strays past
        // Length then meets 0xEE bytes instead of harmless zeros, and the printed text changes.
        std::fill(std::begin(Frame.Data), std::end(Frame.Data), 0xEE);
        std::copy(Content.begin(), Content.end(), Frame.Data);
        // Length is given apart from Content.size(), so a test can declare a frame shorter than
        // the bytes that sit in the buffer.
        Frame.Length = Length;
        Frame.Index = 0;
    }
};

TEST_F(Trace, NumberPrintersUseFixedWidthsAndUpperCase)
{
    const UCHAR AllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const UCHAR Board[6] = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
    struct Case {
        void (*Print)();
        const char* Expected;
    };
    static const UCHAR* AllOnesPtr = AllOnes;
    static const UCHAR* BoardPtr = Board;
    const Case Cases[] = {
        {[] { TraceUCHAR(0x0A); }, "0A"},
        {[] { TraceUCHAR(0); }, "00"},
        {[] { TraceUSHORT(0x11); }, "0011"},
        {[] { TraceUSHORT(0xBEEF); }, "BEEF"},
        {[] { TraceULONG(0x63825363); }, "63825363"},
        {[] { TraceULONG(0); }, "00000000"},
        {[] { TraceUSHORTdec(68); }, "00068"},
        {[] { TraceUSHORTdec(65535); }, "65535"},
        {[] { TraceUSHORTdec(0); }, "00000"},
        {[] { TraceIP(IP(192, 168, 1, 10)); }, "192.168.1.10"},
        {[] { TraceIP(0); }, "0.0.0.0"},
        {[] { TraceIP(0xFFFFFFFF); }, "255.255.255.255"},
        {[] { TraceMAC(AllOnesPtr); }, "FF-FF-FF-FF-FF-FF"},
        {[] { TraceMAC(BoardPtr); }, "08-14-16-22-28-2D"},
    };
    for (const Case& C : Cases) {
        C.Print();
        EXPECT_EQ(TakeConsole(), C.Expected);
    }
}

TEST_F(Trace, FrameTraceNamesTheKindOfFrame)
{
    const ULONG Device = IP(192, 168, 1, 2);
    const ULONG Peer = IP(192, 168, 1, 10);
    // 0x05DC is 1500, below 0x0600, so by the Ethernet rules the field is an IEEE 802.3 length and
    // not a protocol type. The trace has no name for such a frame. The zeros bring it to 60 bytes,
    // the smallest Ethernet frame without its check sequence.
    Bytes Not8023 = EthHeader(PeerMAC, DeviceMAC, 0x05DC);
    Not8023.resize(60, 0);
    struct Case {
        const char* Name;
        Bytes Frame;
        const char* SecondLine;
    };
    const Case Cases[] = {
        {"udp", UdpFrame(BroadcastMAC, DeviceMAC, 0, 0xFFFFFFFF, 68, 67, Bytes(20, 0)), "Pakiet IP/UDP"},
        {"icmp", Ipv4Frame(PeerMAC, DeviceMAC, Device, Peer, 1, Bytes(8, 0)), "Pakiet IP/ICMP"},
        {"tcp", Ipv4Frame(PeerMAC, DeviceMAC, Device, Peer, 6, Bytes(20, 0)), "Pakiet IP/TCP"},
        {"igmp", Ipv4Frame(PeerMAC, DeviceMAC, Device, Peer, 2, Bytes(8, 0)), "Pakiet IP/???"},
        {"arp", ArpFrame(1, DeviceMAC, Device, {}, Peer, BroadcastMAC), "Pakiet ARP"},
        {"802.3", Not8023, "Pakiet ???"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        OSFrameRecT Frame;
        Load(Frame, C.Frame, static_cast<ULONG>(C.Frame.size()));
        TraceFrame(&Frame);
        // The first destination byte is enough to choose the text, because the table uses just two
        // destinations, BroadcastMAC and PeerMAC. A case with a third address would need its own
        // string here.
        std::string Dest = C.Frame[0] == 0xFF ? "FF-FF-FF-FF-FF-FF" : "02-00-5E-10-00-0A";
        EXPECT_EQ(TakeConsole(),
                  "Ramka ETH, DEST=" + Dest + " SRC=08-14-16-22-28-2D\r\n" + C.SecondLine + "\r\n");
    }
}

TEST_F(Trace, FrameTraceReadsNothingPastTheFrameLength)
{
    const Bytes Udp = UdpFrame(BroadcastMAC, DeviceMAC, 0, 0xFFFFFFFF, 68, 67, Bytes(20, 0));
    struct Case {
        ULONG Length;
        const char* Expected;
    };
    // The lengths sit one byte below a header boundary. The Ethernet header takes 14 bytes and the
    // IPv4 header 20, so 33 is one short of 34 and the protocol stays unnamed. 13 is one short of
    // the Ethernet header, so the address line is left out as well.
    const Case Cases[] = {
        // The protocol byte is in the buffer, but the IPv4 header is not wholly in the frame.
        {33, "Ramka ETH, DEST=FF-FF-FF-FF-FF-FF SRC=08-14-16-22-28-2D\r\nPakiet IP\r\n"},
        {13, "\r\nPakiet ???\r\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Length);
        OSFrameRecT Frame;
        Load(Frame, Udp, C.Length);
        TraceFrame(&Frame);
        EXPECT_EQ(TakeConsole(), C.Expected);
    }

    OSFrameRecT Frame;
    // The UDP header starts at 34, so 38 bytes hold both ports (34 to 37) but neither the length
    // nor the checksum (38 to 41). The trace must end after the ports line and leave out the LGTH
    // line.
    Load(Frame, Udp, 38);
    TraceUDPHeader(&Frame);
    EXPECT_EQ(TakeConsole(), "\r\nNaglowek UDP:\r\nSRCPORT=00068 DSTPORT=00067\r\n");
}

TEST_F(Trace, FrameTraceOfArpLeavesTheReadPositionAlone)
{
    const Bytes Arp = ArpFrame(2, PeerMAC, IP(10, 0, 0, 1), DeviceMAC, IP(10, 0, 0, 2), DeviceMAC);
    OSFrameRecT Frame;
    Load(Frame, Arp, static_cast<ULONG>(Arp.size()));
    // A position that is neither zero nor a header boundary: a trace that resets the index to 0,
    // or moves it and forgets to restore it, fails the check below.
    Frame.Index = 7;
    TraceFrame(&Frame);
    EXPECT_EQ(Frame.Index, 7u);
    // The text is not the subject here; taking it just empties the console.
    TakeConsole();
}

TEST_F(Trace, HeaderTracesPrintEveryField)
{
    // The values show the format of each field. This trace prints numbers in hexadecimal, so 328
    // appears as 0148 and a TTL of 64 as 40, and the protocol takes four digits, 17 becoming 0011.
    // The addresses alone are dotted decimal.
    IPHeaderRecT Header{};
    Header.Vers = 4;
    Header.HLen = 5;
    Header.ServiceType = 0x10;
    Header.TotalLength = 328;
    Header.Identification = 0x1234;
    Header.Flags = 2;
    Header.FragmentOffs = 0x0ABC;
    Header.TTL = 64;
    Header.Protocol = 17;
    Header.HeaderChecksum = 0xBEEF;
    Header.SourceIPAddress = IP(192, 168, 1, 10);
    Header.DestinationIPAddress = 0xFFFFFFFF;
    TraceIPHeader(&Header);
    EXPECT_EQ(TakeConsole(),
              "\r\nNaglowek IP:\r\nVERS=04 HLEN=05 TOS=10 TOTAL=0148\r\nIDENT=1234 FLAGS=02 FRAGOFFS=0ABC"
              "\r\nTTL=40 PROT=0011 HCRC=BEEF\r\nSRC=192.168.1.10\r\nDST=255.255.255.255\r\n");

    const Bytes Udp = UdpFrame(PeerMAC, DeviceMAC, IP(192, 168, 1, 2), IP(192, 168, 1, 10), 20001, 7,
                                            Bytes{'h', 'i'});
    OSFrameRecT Frame;
    Load(Frame, Udp, static_cast<ULONG>(Udp.size()));
    TraceUDPHeader(&Frame);
    char Sum[5];
    // The checksum is read from the built frame in wire order, bytes 40 and 41, so the expected
    // line follows the frame builder. Unlike the IP trace, ports and length are decimal: 8 header
    // bytes and 2 of data give 00010.
    std::snprintf(Sum, sizeof(Sum), "%02X%02X", Udp[40], Udp[41]);
    EXPECT_EQ(TakeConsole(), std::string("\r\nNaglowek UDP:\r\nSRCPORT=20001 DSTPORT=00007\r\nLGTH=00010 UDPSUM=") +
                                 Sum + "\r\n");

    EtherPackedHeaderRecT Eth{{0x08, 0x14, 0x16, 0x22, 0x28, 0x2D}, {0x02, 0, 0, 0, 0, 0x0A}, 0x0806};
    TraceETHHeader(&Eth);
    // 0x86DD is the EtherType of IPv6, which the trace does not name. Both calls print before the
    // console is taken once, so the expected text holds the two lines in order.
    Eth.LengthOrType = 0x86DD;
    TraceETHHeader(&Eth);
    EXPECT_EQ(TakeConsole(),
              "\r\nOdebrano ramke do MAC=08-14-16-22-28-2D od MAC=02-00-00-00-00-0A, jest to pakiet ARP\r\n"
              "\r\nOdebrano ramke do MAC=08-14-16-22-28-2D od MAC=02-00-00-00-00-0A, jest to pakiet ???\r\n");
}

// The client's DHCPDISCOVER for "LPC2378".
Bytes Discover() { return ClientMessage(FirstXID, DiscoverOptions()); }

// Each field opens with its own line break and the trace closes with three more. That layout lets
// the short-block test cut this text after a field and append the closing breaks to get its
// expected output.
const std::string DiscoverTrace =
    "\r\nPakiet DHCP:\r\nopt=01 zapytanie/zadanie\r\nHTYPE=01\r\nHLEN=06\r\nXID=1622282E"
    "\r\nciadr=0.0.0.0\r\nyiadr=0.0.0.0\r\nsiadr=0.0.0.0\r\ngiadr=0.0.0.0\r\nchadr=08-14-16-22-28-2D"
    "\r\nsname=\r\nmagic cookie=63825363\r\nmsg type=01 faza DHCP_DHCPDISCOVER"
    "\r\nidentyfikator klienta=LPC2378\r\nkoniec ciasteczek\r\n\r\n\r\n";

// Traces a copy of Message held in a buffer of exactly its size, so that a read past its end
// is caught by the address sanitizer.
std::string TraceDHCPExactly(const Bytes& Message)
{
    // An empty Message gives a zero-length array: the pointer is not null, but no byte may be read
    // through it.
    auto Copy = std::make_unique<UCHAR[]>(Message.size());
    std::copy(Message.begin(), Message.end(), Copy.get());
    traceDHCP(Copy.get(), static_cast<USHORT>(Message.size()));
    return TakeConsole();
}

TEST_F(Trace, DhcpTraceOfTheClientDiscover) { EXPECT_EQ(TraceDHCPExactly(Discover()), DiscoverTrace); }

TEST_F(Trace, DhcpTraceOfAnAckWithLease)
{
    Bytes Ack = DhcpReply(0xCAFEF00D, IP(192, 168, 1, 2),
                          Cat({OptType(5), Opt32(54, IP(192, 168, 1, 1)), Opt32(1, IP(255, 255, 255, 0)),
                               Opt32(3, IP(192, 168, 1, 1)), Opt32(51, 86400), Bytes{0xFF}}));
    // The server name field starts at offset 44, after 28 bytes of fixed fields and 16 of hardware
    // address. Six characters are copied without a terminator, so the zero that ends the printed
    // name has to be in the message already. The lease of 86400 seconds is printed in hexadecimal,
    // as 00015180.
    std::copy_n("serwer", 6, Ack.begin() + 44);
    EXPECT_EQ(TraceDHCPExactly(Ack),
              "\r\nPakiet DHCP:\r\nopt=02 odpowiedz od serwera DHCP\r\nHTYPE=01\r\nHLEN=06\r\nXID=CAFEF00D"
              "\r\nciadr=0.0.0.0\r\nyiadr=192.168.1.2\r\nsiadr=192.168.1.1\r\ngiadr=0.0.0.0"
              "\r\nchadr=08-14-16-22-28-2D\r\nsname=serwer\r\nmagic cookie=63825363"
              "\r\nmsg type=05 faza DHCP_DHCPACK ------> koniec negocjacji\r\nserwer ID=192.168.1.1"
              "\r\nmaska podsieci=255.255.255.0\r\nbrama domyslna=192.168.1.1\r\nczas dzierzawy=00015180"
              "\r\nkoniec ciasteczek\r\n\r\n\r\n");
}

// A peer's text reaches the operator's terminal: every byte outside 0x20..0x7E prints as '.', so
// no datagram can end a console line, forge one or send a terminal control sequence.
TEST_F(Trace, DhcpTraceShowsPeerTextOnlyAsPrintableBytes)
{
    // CR and LF become two dots, and ESC, 0x7F, 0x80, 0xFF and TAB one dot each, while the
    // harmless rest of the escape sequence, "[2J", stays. '~' is 0x7E, the last value printed as
    // it is.
    const std::string Forged = "x\r\nParametry przydzielone przez DHCP: Adres IP=6.6.6.6\x1b[2J\x7f\x80\xff\t~ z";
    const std::string Shown = "x..Parametry przydzielone przez DHCP: Adres IP=6.6.6.6.[2J....~ z";
    std::string Printable;
    for (int Ch = 0x20; Ch <= 0x7E; ++Ch) {
        Printable += static_cast<char>(Ch);
    }
    struct Case {
        const char* Name;
        std::string Text;
        std::string Printed;
    };
    const Case Cases[] = {{"forged line and escape", Forged, Shown}, {"every printable byte", Printable, Printable}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The text travels by two routes, the host name option, which carries a length, and the
        // 64-byte server name field, which ends at a zero. The cut at 63 leaves room for that
        // zero.
        Bytes Reply = DhcpReply(1, 0, Cat({HostNameOption(C.Text.substr(0, 63)), Bytes{0xFF}}));
        std::copy_n(C.Text.begin(), std::min<std::size_t>(C.Text.size(), 63), Reply.begin() + 44);
        const std::string Text = TraceDHCPExactly(Reply);
        // One byte prints as one character, so the same cut at 63 fits both the text sent and the
        // text expected.
        const std::string Expected = C.Printed.substr(0, 63);
        // The search includes the line break and label on both sides of the name, so an additional
        // or missing character fails it too.
        EXPECT_NE(Text.find("\r\nsname=" + Expected + "\r\nmagic cookie="), std::string::npos) << Text;
        EXPECT_NE(Text.find("\r\nidentyfikator klienta=" + Expected + "\r\nkoniec"), std::string::npos) << Text;
    }
}

TEST_F(Trace, DhcpTraceOfOptions)
{
    struct Case {
        const char* Name;
        Bytes Options;
        const char* Printed;  // after the magic cookie, before the closing line breaks
    };
    // Expected text depends on code, length and what is left of the block. Option 61 has length 3,
    // which covers 1, FF, FF; only the third FF is the end option. A router list prints when it
    // holds one address, so length 8 shows nothing. An option claiming three bytes where two
    // remain is not printed and ends the trace without the "koniec ciasteczek" line.
    const Case Cases[] = {
        {"phases",
         Cat({OptType(2), OptType(3), OptType(6), OptType(4), Opt32(50, IP(10, 0, 0, 7)), Bytes{0xFF}}),
         "\r\nmsg type=02 faza DHCP_DHCPOFFER\r\nmsg type=03 faza DHCP_DHCPREQUEST"
         "\r\nmsg type=06 faza DHCP_DHCPNACK -> nie przydzielono, restart negocjacji\r\nmsg type=04"
         "\r\nzadany adres IP=10.0.0.7\r\nkoniec ciasteczek"},
        {"unknown code skipped by its length", Bytes{61, 3, 1, 0xFF, 0xFF, 0xFF}, "\r\npole opcji=??? =00061\r\nkoniec ciasteczek"},
        {"two routers and pads print nothing", Bytes{0, 0, 3, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 55, 2, 1, 3, 0xFF},
         "\r\nkoniec ciasteczek"},
        {"wrong lengths print nothing", Bytes{53, 2, 5, 5, 1, 3, 255, 255, 255, 51, 2, 0, 1, 0xFF},
         "\r\nkoniec ciasteczek"},
        {"empty host name", Bytes{12, 0, 0xFF}, "\r\nidentyfikator klienta=\r\nkoniec ciasteczek"},
        {"length one past the end", Bytes{53, 1, 1, 12, 3, 'a', 'b'}, "\r\nmsg type=01 faza DHCP_DHCPDISCOVER"},
        {"no end option", Bytes{53, 1, 5}, "\r\nmsg type=05 faza DHCP_DHCPACK ------> koniec negocjacji"},
        {"code without length", Bytes{0, 53}, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Text = TraceDHCPExactly(DhcpReply(1, 0, C.Options));
        const std::string Cookie = "magic cookie=63825363";
        const std::size_t At = Text.find(Cookie);
        ASSERT_NE(At, std::string::npos);
        // Everything after the cookie is compared, so an unexpected line fails the case. The
        // closing line breaks appear even when the options stop without an end option.
        EXPECT_EQ(Text.substr(At + Cookie.size()), std::string(C.Printed) + "\r\n\r\n\r\n");
    }

    // The last argument sets the operation code. A value other than 1 or 2 prints question marks
    // directly after the number, and the trace goes on with the next field.
    EXPECT_NE(TraceDHCPExactly(DhcpReply(1, 0, {}, 7)).find("\r\nopt=07???\r\nHTYPE=01"), std::string::npos);
}

// A block shorter than the fixed part shows every field that lies wholly inside it and stops
// at the first that does not.
TEST_F(Trace, DhcpTraceOfAShortBlockStopsAtItsEnd)
{
    const Bytes Full = Discover();
    struct Case {
        std::size_t Size;
        const char* LastPrinted;  // the trace of the whole message, cut after this text
    };
    // Most sizes sit next to the end of a field. XID occupies bytes 4 to 7, so 7 bytes stop at
    // HLEN and 8 show it. giadr ends at 28, the server name at 108 and the cookie at 240, so 27,
    // 107 and 239 each miss one byte. 243 adds the three bytes of the message type option.
    const Case Cases[] = {
        {1, "zapytanie/zadanie"}, {7, "HLEN=06"},           {8, "XID=1622282E"},
        {27, "siadr=0.0.0.0"},    {43, "chadr=08-14-16-22-28-2D"}, {107, "chadr=08-14-16-22-28-2D"},
        {108, "sname="},          {239, "sname="},           {240, "magic cookie=63825363"},
        {243, "faza DHCP_DHCPDISCOVER"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Size);
        const std::size_t Cut = DiscoverTrace.find(C.LastPrinted) + std::string(C.LastPrinted).size();
        EXPECT_EQ(TraceDHCPExactly(Bytes(Full.begin(), Full.begin() + C.Size)),
                  DiscoverTrace.substr(0, Cut) + "\r\n\r\n\r\n");
    }
    // With no bytes at all even the heading is left out and just the closing breaks remain.
    EXPECT_EQ(TraceDHCPExactly({}), "\r\n\r\n\r\n");
}

TEST_F(Trace, BlockDumpLineShapes)
{
    // Consecutive values from A0 to BD make a skipped, repeated or misplaced byte visible in the
    // dump.
    Bytes Block(30);
    for (std::size_t i = 0; i < Block.size(); ++i) {
        Block[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    const std::string Line14 = "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD\r\n";
    struct Case {
        USHORT Length;
        std::string Expected;
    };
    // The first line holds 14 bytes and the second 16, so 30 bytes end exactly at a line end. A
    // full line ends in a line break with no space before it, whereas a partial line keeps the
    // space after its last byte: 20 bytes leave six, ending in "B3 ".
    const Case Cases[] = {
        {14, "Dlugosc=00014\r\n" + Line14 + "\r\n\r\n"},
        {20, "Dlugosc=00020\r\n" + Line14 + "AE AF B0 B1 B2 B3 \r\n\r\n"},
        {30, "Dlugosc=00030\r\n" + Line14 + "AE AF B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD\r\n\r\n\r\n"},
        {0, "Dlugosc=00000\r\n\r\n\r\n"},
        {3, "Dlugosc=00003\r\nA0 A1 A2 \r\n\r\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Length);
        // The buffer is exactly Length bytes, so the address sanitizer can catch a dump that reads
        // one byte too many.
        auto Copy = std::make_unique<UCHAR[]>(C.Length);
        std::copy_n(Block.begin(), C.Length, Copy.get());
        traceBlock(Copy.get(), C.Length);
        EXPECT_EQ(TakeConsole(), C.Expected);
    }
}

}  // namespace
