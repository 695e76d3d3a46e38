// Console traces: number printers, frame, IPv4 and UDP header traces, the DHCP message trace
// and the hexadecimal block dump. Everything goes straight to the console; nothing is kept.
#include "console/trace.h"

#include "drivers/uart0.h"
#include "net/dhcpwire.h"
#include "util/strings.h"

// The extern declarations in console/trace.h give these five arrays external linkage; without that
// header a const array at namespace scope would stay private to this file.
const UCHAR Message01[] = "\r\nOdebrano ramke do MAC=";
const UCHAR Message02[] = " od MAC=";
const UCHAR Message03[] = ", jest to pakiet ARP\r\n";
const UCHAR Message04[] = ", jest to pakiet IP\r\n";
const UCHAR Message05[] = ", jest to pakiet ???\r\n";

namespace {

// A text that starts with a line break opens a new console line, so the order of the Send calls
// decides the layout. TMessage05 serves both an unknown type and a frame too short for its
// Ethernet header.
constexpr UCHAR TMessage01[] = "Ramka ETH, DEST=";
constexpr UCHAR TMessage02[] = " SRC=";
constexpr UCHAR TMessage03[] = "\r\nPakiet ARP";
constexpr UCHAR TMessage04[] = "\r\nPakiet IP";
constexpr UCHAR TMessage05[] = "\r\nPakiet ???";
constexpr UCHAR TMessage06[] = "/ICMP";
constexpr UCHAR TMessage07[] = "/TCP";
constexpr UCHAR TMessage08[] = "/UDP";
constexpr UCHAR TMessage09[] = "/???";

constexpr UCHAR IPMessage10[] = "\r\nNaglowek IP:";
constexpr UCHAR IPMessage11[] = "\r\nVERS=";
constexpr UCHAR IPMessage12[] = " HLEN=";
constexpr UCHAR IPMessage13[] = " TOS=";
constexpr UCHAR IPMessage14[] = " TOTAL=";
constexpr UCHAR IPMessage15[] = "\r\nIDENT=";
constexpr UCHAR IPMessage16[] = " FLAGS=";
constexpr UCHAR IPMessage17[] = " FRAGOFFS=";
constexpr UCHAR IPMessage18[] = "\r\nTTL=";
constexpr UCHAR IPMessage19[] = " PROT=";
constexpr UCHAR IPMessage20[] = " HCRC=";
constexpr UCHAR IPMessage21[] = "\r\nSRC=";
constexpr UCHAR IPMessage22[] = "\r\nDST=";

// These names must not repeat Message01 to Message05: the same name here and at global scope would
// be ambiguous in the functions outside this unnamed namespace.
constexpr UCHAR Message50[] = "\r\nNaglowek UDP:";
constexpr UCHAR Message51[] = "\r\nSRCPORT=";
constexpr UCHAR Message52[] = " DSTPORT=";
constexpr UCHAR Message53[] = "\r\nLGTH=";
constexpr UCHAR Message54[] = " UDPSUM=";

constexpr UCHAR Message60[] = "\r\nPakiet DHCP:\r\nopt=";
constexpr UCHAR Message61[] = " zapytanie/zadanie";
constexpr UCHAR Message62[] = " odpowiedz od serwera DHCP";
constexpr UCHAR Message63[] = "???";
constexpr UCHAR Message64[] = "\r\nHTYPE=";
constexpr UCHAR Message65[] = "\r\nHLEN=";
constexpr UCHAR Message66[] = "\r\nXID=";
constexpr UCHAR Message67[] = "\r\nciadr=";
constexpr UCHAR Message68[] = "\r\nyiadr=";
constexpr UCHAR Message69[] = "\r\nsiadr=";
constexpr UCHAR Message70[] = "\r\ngiadr=";
constexpr UCHAR Message71[] = "\r\nchadr=";
constexpr UCHAR Message72[] = "\r\nsname=";
constexpr UCHAR Message73[] = "\r\nmagic cookie=";
constexpr UCHAR Message74[] = "\r\nmsg type=";
constexpr UCHAR Message75[] = "\r\nserwer ID=";
constexpr UCHAR Message76[] = "\r\nmaska podsieci=";
constexpr UCHAR Message77[] = "\r\nbrama domyslna=";
constexpr UCHAR Message78[] = "\r\nczas dzierzawy=";
constexpr UCHAR Message79[] = "\r\npole opcji=??? =";
constexpr UCHAR Message80[] = " faza DHCP_DHCPOFFER";
constexpr UCHAR Message81[] = " faza DHCP_DHCPACK ------> koniec negocjacji";
constexpr UCHAR Message82[] = " faza DHCP_DHCPNACK -> nie przydzielono, restart negocjacji";
constexpr UCHAR Message83[] = " faza DHCP_DHCPDISCOVER";
constexpr UCHAR Message84[] = " faza DHCP_DHCPREQUEST";
constexpr UCHAR Message85[] = "\r\nkoniec ciasteczek";
constexpr UCHAR Message86[] = "\r\nidentyfikator klienta=";
constexpr UCHAR Message87[] = "\r\nzadany adres IP=";

constexpr UCHAR LineEnd[] = "\r\n";
constexpr UCHAR DHCPTraceEnd[] = "\r\n\r\n\r\n";
constexpr UCHAR BlockHeader[] = "Dlugosc=";

// The op values the trace names; the option codes and the option walk are the client's.
constexpr UCHAR traceDHCP_BootRequest = DHCP_BootRequest;
constexpr UCHAR traceDHCP_BootReply = DHCP_BootReply;

// Offsets of the fixed fields of a DHCP message.
constexpr USHORT DHCPOpOffset = 0;
constexpr USHORT DHCPHTypeOffset = 1;
constexpr USHORT DHCPHLenOffset = 2;
constexpr USHORT DHCPXIDOffset = 4;
constexpr USHORT DHCPCiaddrOffset = 12;
constexpr USHORT DHCPChaddrOffset = 28;
constexpr USHORT DHCPSnameOffset = 44;
constexpr USHORT DHCPSnameSize = 64;
constexpr USHORT DHCPCookieOffset = 236;
static_assert(DHCPSnameOffset + DHCPSnameSize + 128 == DHCPCookieOffset);
static_assert(DHCPCookieOffset + 4 == DHCP_OPTIONS_OFFSET);

// UDP header fields behind the only IPv4 header length the stack accepts.
constexpr USHORT UDPSrcPortOffset = IPDataOffset;
constexpr USHORT UDPDstPortOffset = IPDataOffset + 2;
constexpr USHORT UDPLengthOffset = IPDataOffset + 4;
constexpr USHORT UDPChecksumOffset = IPDataOffset + 6;

// The first line of a dump holds just the Ethernet header, so the payload starts on a line of its
// own and runs in rows of 16 from there.
constexpr USHORT BlockFirstLineBytes = EtherPackedHeaderRecTSize;
constexpr USHORT BlockLineBytes = 16;

void Send(const UCHAR* Text) { UART0SendString(Text); }

// Text a peer wrote (a server name, a host name option) goes to the operator's terminal: a
// control byte or a byte above 0x7E could end the line, forge a new one or drive the terminal,
// so each such byte prints as '.'.
void SendPeerText(UCHAR Ch) { UART0Send(Ch >= 0x20 && Ch <= 0x7E ? Ch : '.'); }

}  // namespace

// Width 2 and fill '0' keep the columns of a dump aligned: 5 shows as 05.
void TraceUCHAR(UCHAR Data)
{
    UCHAR NumberStr[8];
    WordToHexStr(NumberStr, 2, '0', Data);
    Send(NumberStr);
}

void TraceUSHORT(USHORT Data)
{
    UCHAR NumberStr[8];
    WordToHexStr(NumberStr, 4, '0', Data);
    Send(NumberStr);
}

// Eight digits and the terminator need nine bytes, so the 8-byte buffer of the shorter printers
// would not do here.
void TraceULONG(ULONG Data)
{
    UCHAR NumberStr[12];
    LongToHexStr(NumberStr, 8, '0', Data);
    Send(NumberStr);
}

// Five digits cover the whole range up to 65535; port 67 shows as 00067.
void TraceUSHORTdec(USHORT Data)
{
    UCHAR NumberStr[8];
    WordToStr(NumberStr, 5, '0', Data);
    Send(NumberStr);
}

void TraceIP(ULONG IPAddress)
{
    UCHAR NumberStr[24];
    IPToString(NumberStr, IPAddress);
    Send(NumberStr);
}

// The six octets as one text, so that the console queues it in one go.
void TraceMAC(const UCHAR* MACAddr)
{
    // Two digits and one separator for each octet make 18 bytes; the terminator takes the place of
    // the separator after the last octet, so no extra byte is needed.
    UCHAR NumberStr[3 * EthMACAddressSize];
    for (ULONG i = 0; i < EthMACAddressSize; ++i) {
        WordToHexStr(&NumberStr[3 * i], 2, '0', MACAddr[i]);
        // This must follow the conversion, whose terminator lands on this byte and would otherwise
        // cut the text after the first octet.
        NumberStr[3 * i + 2] = '-';
    }
    NumberStr[sizeof NumberStr - 1] = 0;
    Send(NumberStr);
}

// A field that does not lie wholly inside the frame's Length is not read: the trace ends
// with its line end there, so no byte of an earlier frame reaches the console.
void TraceFrame(PtrOSFrameRecT Frame)
{
    if (!FrameHolds(Frame, DestinMACAddressOffset, EtherPackedHeaderRecTSize)) {
        Send(TMessage05);
        Send(LineEnd);
        return;
    }
    EtherPackedHeaderRecT EtherHeader;
    GetEthHeader(&EtherHeader, Frame);
    Send(TMessage01);
    TraceMAC(EtherHeader.DestinMACAddress);
    Send(TMessage02);
    TraceMAC(EtherHeader.SourceMACAddress);
    switch (EtherHeader.LengthOrType) {
    case FRAME_IP:
        Send(TMessage04);
        // A frame too short for an IPv4 header is still named as IP, but gets no protocol suffix.
        if (FrameHolds(Frame, IPVersOffset, IPHeaderSize)) {
            IPHeaderRecT IPHeader;
            SetIPHeaderOrgin(Frame);
            GetIPHeader(&IPHeader, Frame);
            switch (IPHeader.Protocol) {
            case Prot_ICMP: Send(TMessage06); break;
            case Prot_TCP: Send(TMessage07); break;
            case Prot_UDP: Send(TMessage08); break;
            default: Send(TMessage09); break;
            }
        }
        break;
    case FRAME_ARP: Send(TMessage03); break;
    default: Send(TMessage05); break;
    }
    Send(LineEnd);
}

// Works on a header already decoded, so there is no length to check here; the caller must have
// filled the whole record. Numbers print in hexadecimal, the two addresses in dotted form.
void TraceIPHeader(const IPHeaderRecT* IPHeader)
{
    Send(IPMessage10);
    Send(IPMessage11);
    TraceUCHAR(IPHeader->Vers);
    Send(IPMessage12);
    TraceUCHAR(IPHeader->HLen);
    Send(IPMessage13);
    TraceUCHAR(IPHeader->ServiceType);
    Send(IPMessage14);
    TraceUSHORT(IPHeader->TotalLength);
    Send(IPMessage15);
    TraceUSHORT(IPHeader->Identification);
    Send(IPMessage16);
    TraceUCHAR(IPHeader->Flags);
    Send(IPMessage17);
    TraceUSHORT(IPHeader->FragmentOffs);
    Send(IPMessage18);
    TraceUCHAR(IPHeader->TTL);
    Send(IPMessage19);
    // The four-digit printer is used although protocol numbers fit in one byte: UDP, 17, shows as
    // 0011.
    TraceUSHORT(IPHeader->Protocol);
    Send(IPMessage20);
    TraceUSHORT(IPHeader->HeaderChecksum);
    Send(IPMessage21);
    TraceIP(IPHeader->SourceIPAddress);
    Send(IPMessage22);
    TraceIP(IPHeader->DestinationIPAddress);
    Send(LineEnd);
}

// Each field is tested on its own, so a cut header shows as much as arrived: a frame that ends
// four bytes into the UDP header prints both ports and then the line end. The frame must already
// be known to carry UDP, as nothing here looks at the protocol.
void TraceUDPHeader(PtrOSFrameRecT Frame)
{
    Send(Message50);
    if (FrameHolds(Frame, UDPSrcPortOffset, 2)) {
        Send(Message51);
        TraceUSHORTdec(GetUSHORTSwapField(Frame, UDPSrcPortOffset));
    }
    if (FrameHolds(Frame, UDPDstPortOffset, 2)) {
        Send(Message52);
        TraceUSHORTdec(GetUSHORTSwapField(Frame, UDPDstPortOffset));
    }
    if (FrameHolds(Frame, UDPLengthOffset, 2)) {
        Send(Message53);
        TraceUSHORTdec(GetUSHORTSwapField(Frame, UDPLengthOffset));
    }
    if (FrameHolds(Frame, UDPChecksumOffset, 2)) {
        Send(Message54);
        TraceUSHORT(GetUSHORTSwapField(Frame, UDPChecksumOffset));
    }
    Send(LineEnd);
}

// Unlike TraceFrame this takes a decoded header and needs no length check. Each of the three type
// texts ends the line itself, so no line end follows the switch. An IEEE 802.3 length in place of
// a type falls to the default.
void TraceETHHeader(const EtherPackedHeaderRecT* EtherPackedHeader)
{
    Send(Message01);
    TraceMAC(EtherPackedHeader->DestinMACAddress);
    Send(Message02);
    TraceMAC(EtherPackedHeader->SourceMACAddress);
    switch (EtherPackedHeader->LengthOrType) {
    case FRAME_IP: Send(Message04); break;
    case FRAME_ARP: Send(Message03); break;
    default: Send(Message05); break;
    }
}

namespace {

// The fixed part of a DHCP message. Each field is printed only when it lies wholly inside the
// UDPDataSize bytes given; the first field that does not ends the trace. Returns whether the
// whole fixed part (up to the options) was there.
bool traceDHCPFixedPart(const UCHAR* UDPDataBuffer, USHORT UDPDataSize)
{
    const auto Holds = [UDPDataSize](USHORT Offset, USHORT Size) { return FieldFits(UDPDataSize, Offset, Size); };

    if (!Holds(DHCPOpOffset, 1)) {
        return false;
    }
    const UCHAR Op = UDPDataBuffer[DHCPOpOffset];
    Send(Message60);
    TraceUCHAR(Op);
    if (Op == traceDHCP_BootRequest) {
        Send(Message61);
    } else if (Op == traceDHCP_BootReply) {
        Send(Message62);
    } else {
        Send(Message63);
    }

    if (!Holds(DHCPHTypeOffset, 1)) {
        return false;
    }
    Send(Message64);
    TraceUCHAR(UDPDataBuffer[DHCPHTypeOffset]);
    if (!Holds(DHCPHLenOffset, 1)) {
        return false;
    }
    Send(Message65);
    TraceUCHAR(UDPDataBuffer[DHCPHLenOffset]);

    if (!Holds(DHCPXIDOffset, 4)) {
        return false;
    }
    Send(Message66);
    TraceULONG(frameutil::LoadNetworkLong(UDPDataBuffer + DHCPXIDOffset));

    const UCHAR* const AddressLabels[] = {Message67, Message68, Message69, Message70};
    USHORT Offset = DHCPCiaddrOffset;
    for (const UCHAR* Label : AddressLabels) {
        if (!Holds(Offset, 4)) {
            return false;
        }
        Send(Label);
        TraceIP(frameutil::LoadNetworkLong(UDPDataBuffer + Offset));
        Offset += 4;
    }

    if (!Holds(DHCPChaddrOffset, EthMACAddressSize)) {
        return false;
    }
    Send(Message71);
    TraceMAC(UDPDataBuffer + DHCPChaddrOffset);

    if (!Holds(DHCPSnameOffset, DHCPSnameSize)) {
        return false;
    }
    Send(Message72);
    for (ULONG i = 0; i < DHCPSnameSize && UDPDataBuffer[DHCPSnameOffset + i] != 0; ++i) {
        SendPeerText(UDPDataBuffer[DHCPSnameOffset + i]);
    }

    if (!Holds(DHCPCookieOffset, 4)) {
        return false;
    }
    Send(Message73);
    TraceULONG(frameutil::LoadNetworkLong(UDPDataBuffer + DHCPCookieOffset));
    return true;
}

// The number is printed for every type, so one without a text, such as 7, still shows its code.
void traceDHCPMessageType(UCHAR Type)
{
    Send(Message74);
    TraceUCHAR(Type);
    switch (Type) {
    case DHCP_DHCPDISCOVER: Send(Message83); break;
    case DHCP_DHCPOFFER: Send(Message80); break;
    case DHCP_DHCPREQUEST: Send(Message84); break;
    case DHCP_DHCPACK: Send(Message81); break;
    case DHCP_DHCPNACK: Send(Message82); break;
    default: break;
    }
}

// One option whose OptionSize data bytes at ChPtr all lie inside the message.
void traceDHCPOption(UCHAR Code, const UCHAR* ChPtr, UCHAR OptionSize)
{
    const UCHAR* AddressLabel = NIL;
    switch (Code) {
    case DHCP_MessageTypeCode:
        if (OptionSize == 1) {
            traceDHCPMessageType(ChPtr[0]);
        }
        return;
    case DHCP_ServerIDCode: AddressLabel = Message75; break;
    case DHCP_SubNetMaskCode: AddressLabel = Message76; break;
    case DHCP_RouterCode: AddressLabel = Message77; break;
    case DHCP_RequestedIPCode: AddressLabel = Message87; break;
    case DHCP_LeaseTimeCode:
        if (OptionSize == 4) {
            Send(Message78);
            TraceULONG(frameutil::LoadNetworkLong(ChPtr));
        }
        return;
    case DHCP_HostNameCode:
        Send(Message86);
        for (ULONG i = 0; i < OptionSize; ++i) {
            SendPeerText(ChPtr[i]);
        }
        return;
    case DHCP_ParameterRequestListeCode: return;
    default:
        Send(Message79);
        TraceUSHORTdec(Code);
        return;
    }
    if (OptionSize == 4) {
        Send(AddressLabel);
        TraceIP(frameutil::LoadNetworkLong(ChPtr));
    }
}

}  // namespace

void traceDHCP(const UCHAR* UDPDataBuffer, USHORT UDPDataSize)
{
    if (traceDHCPFixedPart(UDPDataBuffer, UDPDataSize) &&
        WalkDHCPOptions(UDPDataBuffer, UDPDataSize, traceDHCPOption)) {
        Send(Message85);
    }
    Send(DHCPTraceEnd);
}

// No wait at the line ends: the console ring already holds the caller back when it is full,
// and waiting on an idle console would never end.
void traceBlock(const UCHAR* Data, USHORT Length)
{
    Send(BlockHeader);
    TraceUSHORTdec(Length);
    Send(LineEnd);

    USHORT Cnt = 0;
    // With a 14-byte Ethernet header, a block of 40 bytes prints as lines of 14, 16 and 10.
    USHORT LineBytes = BlockFirstLineBytes;
    for (ULONG i = 0; i < Length; ++i) {
        TraceUCHAR(Data[i]);
        ++Cnt;
        if (Cnt == LineBytes) {
            Send(LineEnd);
            Cnt = 0;
            LineBytes = BlockLineBytes;
        } else {
            UART0Send(' ');
        }
    }
    // The first line end closes a partly filled line and the second leaves a blank one; when the
    // last line was full, two blank lines follow.
    Send(LineEnd);
    Send(LineEnd);
}
