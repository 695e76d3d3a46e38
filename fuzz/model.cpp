// The predictor: the device's behaviour restated from the outside, rule by rule, the safe forms
// its tests pin included: a frame is read only as far as its Length; the DHCP client takes a
// reply only from the server port, with its transaction and its own address in chaddr and, once
// an offer is taken, from that server; the echo responder answers no broadcast, no 0.0.0.0 and no
// other echo port; parked copies hold at most five buffers; a peer's text prints only printable
// bytes. Numbers and texts are the device's own; the frames come from the tests' builders.
#include "fuzz/model.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tests/support/identity.h"

namespace fuzzmodel {

namespace {

using testsupport::Get16;
using testsupport::Get32;

// The device as its rules size it.
constexpr unsigned PoolBuffers = 8;
// Step takes a frame of exactly this size; a larger one is neither received nor traced, though the
// rest of the pass still runs.
constexpr std::size_t BufferBytes = 1536;
// ServeTimeEvent tests the life before it counts down, so an entry outlasts 1280 events and goes
// at the 1281st; a parked copy likewise goes at the 25th.
constexpr std::uint16_t ArpLifeTime = 1280;  // IP time events
constexpr std::uint16_t ParkLifeTime = 24;   // IP time events
constexpr unsigned MostParked = PoolBuffers - 3;
constexpr unsigned TicksPerTimeEvent = 100;
constexpr ULONG ResponseTimeOut = 1041;  // 5 s of 4.8 ms ticks
// FireDueTimer and TicksToClientTimer read the top bit of BellTime - Tick as "already past", so a
// longer delay would look due at once.
constexpr ULONG LongestDelay = 0x7FFFFFFF;
constexpr std::size_t EchoDataLimit = 120;
constexpr std::size_t EchoDataOfReply = 36;  // identifier, sequence number, 32 payload bytes
constexpr std::uint16_t EchoPort = 20001;
constexpr std::uint16_t ClientPort = 68;
constexpr std::uint16_t ServerPort = 67;
// Same value as InfiniteLease but another meaning: this one is the limited broadcast address.
constexpr ULONG AllOnes = 0xFFFFFFFF;
constexpr ULONG InfiniteLease = 0xFFFFFFFF;
constexpr std::uint8_t Discover = 1, Offer = 2, Request = 3, Acknowledge = 5, Refusal = 6;

// Three quarters of a lease of Seconds, in ticks of 4.8 ms, as far as the timer queue reaches.
ULONG LeaseTicks(ULONG Seconds)
{
    // 0.75 * 1000 / 4.8 is 156.25, or 625 / 4: a lease of 3600 s gives 562500 ticks, which are
    // 2700 s. The product needs 64 bits, since from 6871948 s on it no longer fits in 32.
    const std::uint64_t Ticks = std::uint64_t{Seconds} * 625 / 4;
    // The cap takes effect from a lease of 13743896 s, about 159 days.
    return Ticks > LongestDelay ? LongestDelay : static_cast<ULONG>(Ticks);
}

// --- console texts ------------------------------------------------------------------------

std::string Hex(unsigned Value, int Digits)
{
    std::string Text(static_cast<std::size_t>(Digits), '0');
    // Filled from the right, so a short value keeps its leading zeros and digits beyond the width
    // are dropped.
    for (int i = Digits - 1; i >= 0; --i, Value >>= 4) {
        Text[static_cast<std::size_t>(i)] = "0123456789ABCDEF"[Value & 0x0F];
    }
    return Text;
}

// Five digits hold any 16-bit value: 68 becomes 00068 and 65535 just fits.
std::string Decimal5(unsigned Value)
{
    std::string Text(5, '0');
    for (int i = 4; i >= 0; --i, Value /= 10) {
        Text[static_cast<std::size_t>(i)] = static_cast<char>('0' + Value % 10);
    }
    return Text;
}

std::string Dotted(ULONG Address)
{
    std::string Text;
    // The top byte comes first: 0xC0A80114 gives 192.168.1.20.
    for (int Shift = 24; Shift >= 0; Shift -= 8) {
        Text += std::to_string((Address >> Shift) & 0xFF);
        if (Shift != 0) {
            Text += '.';
        }
    }
    return Text;
}

// Reads six bytes from At without a test of its own; the callers make sure that they are there.
std::string MACText(const Bytes& In, std::size_t At)
{
    std::string Text;
    for (std::size_t i = 0; i < 6; ++i) {
        Text += Hex(In[At + i], 2);
        if (i < 5) {
            Text += '-';
        }
    }
    return Text;
}

// Text a peer wrote, as the console shows it: a byte that is no printable character is a dot.
void PeerText(std::string& Text, const Bytes& In, std::size_t At, std::size_t Size)
{
    for (std::size_t i = At; i < At + Size; ++i) {
        Text += In[i] >= 0x20 && In[i] <= 0x7E ? static_cast<char>(In[i]) : '.';
    }
}

void FrameTrace(std::string& Text, const Bytes& Frame)
{
    // Without a whole Ethernet header neither the addresses nor the type can be shown, so the text
    // differs from that of an unknown type.
    if (Frame.size() < 14) {
        Text += "\r\nPakiet ???\r\n";
        return;
    }
    Text += "Ramka ETH, DEST=";
    Text += MACText(Frame, 0);
    Text += " SRC=";
    Text += MACText(Frame, 6);
    switch (Get16(Frame, 12)) {
    case 0x0800:
        Text += "\r\nPakiet IP";
        // The protocol is at byte 23, but it is named only when the whole 20-byte IP header is
        // there (14 + 20 = 34).
        if (Frame.size() >= 34) {
            switch (Frame[23]) {
            case 1: Text += "/ICMP"; break;
            case 6: Text += "/TCP"; break;
            case 17: Text += "/UDP"; break;
            default: Text += "/???"; break;
            }
        }
        break;
    case 0x0806: Text += "\r\nPakiet ARP"; break;
    default: Text += "\r\nPakiet ???"; break;
    }
    Text += "\r\n";
}

// Needs 34 bytes, which ReceiveIPv4 checks first. It runs before the header is judged, so a packet
// refused there still leaves this text.
void IPv4HeaderTrace(std::string& Text, const Bytes& Frame)
{
    // The top three bits are the flags and the other 13 the offset: 0x4000 prints FLAGS=02 and
    // FRAGOFFS=0000.
    const unsigned FlagsAndOffset = Get16(Frame, 20);
    const std::pair<const char*, std::string> Fields[] = {
        {"\r\nNaglowek IP:\r\nVERS=", Hex(Frame[14] >> 4, 2)},
        {" HLEN=", Hex(Frame[14] & 0x0F, 2)},
        {" TOS=", Hex(Frame[15], 2)},
        {" TOTAL=", Hex(Get16(Frame, 16), 4)},
        {"\r\nIDENT=", Hex(Get16(Frame, 18), 4)},
        {" FLAGS=", Hex(FlagsAndOffset >> 13, 2)},
        {" FRAGOFFS=", Hex(FlagsAndOffset & 0x1FFF, 4)},
        {"\r\nTTL=", Hex(Frame[22], 2)},
        {" PROT=", Hex(Frame[23], 4)},
        {" HCRC=", Hex(Get16(Frame, 24), 4)},
        {"\r\nSRC=", Dotted(Get32(Frame, 26))},
        {"\r\nDST=", Dotted(Get32(Frame, 30))},
    };
    for (const auto& [Label, Value] : Fields) {
        Text += Label;
        Text += Value;
    }
    Text += "\r\n";
}

void UDPHeaderTrace(std::string& Text, const Bytes& Frame)
{
    Text += "\r\nNaglowek UDP:";
    // The limit here is the frame's size, not the IP or UDP length: ReceiveUDP prints the header
    // before it tests either. As the offsets rise, a short frame loses fields from the end only.
    const auto Has = [&](std::size_t At) { return At + 2 <= Frame.size(); };
    if (Has(34)) {
        Text += "\r\nSRCPORT=";
        Text += Decimal5(Get16(Frame, 34));
    }
    if (Has(36)) {
        Text += " DSTPORT=";
        Text += Decimal5(Get16(Frame, 36));
    }
    if (Has(38)) {
        Text += "\r\nLGTH=";
        Text += Decimal5(Get16(Frame, 38));
    }
    if (Has(40)) {
        Text += " UDPSUM=";
        Text += Hex(Get16(Frame, 40), 4);
    }
    Text += "\r\n";
}

void MessageTypeTrace(std::string& Text, std::uint8_t Type)
{
    Text += "\r\nmsg type=";
    Text += Hex(Type, 2);
    // A type not listed here prints its number with no phase after it.
    switch (Type) {
    case Discover: Text += " faza DHCP_DHCPDISCOVER"; break;
    case Offer: Text += " faza DHCP_DHCPOFFER"; break;
    case Request: Text += " faza DHCP_DHCPREQUEST"; break;
    case Acknowledge: Text += " faza DHCP_DHCPACK ------> koniec negocjacji"; break;
    case Refusal: Text += " faza DHCP_DHCPNACK -> nie przydzielono, restart negocjacji"; break;
    default: break;
    }
}

// The fixed fields as far as the message holds them, each whole; true when it holds them all.
bool DHCPFixedTrace(const Bytes& M, std::string& Text)
{
    // Each field is tested just before it is printed, so a cut message shows the text up to its
    // first incomplete field.
    const auto Holds = [&](std::size_t At, std::size_t Size) { return At + Size <= M.size(); };
    if (!Holds(0, 1)) {
        return false;
    }
    Text += "\r\nPakiet DHCP:\r\nopt=";
    Text += Hex(M[0], 2);
    Text += M[0] == 1 ? " zapytanie/zadanie" : M[0] == 2 ? " odpowiedz od serwera DHCP" : "???";
    if (!Holds(1, 1)) {
        return false;
    }
    Text += "\r\nHTYPE=";
    Text += Hex(M[1], 2);
    if (!Holds(2, 1)) {
        return false;
    }
    Text += "\r\nHLEN=";
    Text += Hex(M[2], 2);
    // Byte 3 is passed over; the transaction number is the next field shown and needs bytes 4 to 7
    // whole.
    if (!Holds(4, 4)) {
        return false;
    }
    Text += "\r\nXID=";
    Text += Hex(Get32(M, 4), 8);
    const char* const Labels[] = {"\r\nciadr=", "\r\nyiadr=", "\r\nsiadr=", "\r\ngiadr="};
    // The four addresses lie at 12, 16, 20 and 24; one that is cut ends the trace without its
    // label.
    for (std::size_t i = 0; i < 4; ++i) {
        if (!Holds(12 + 4 * i, 4)) {
            return false;
        }
        Text += Labels[i];
        Text += Dotted(Get32(M, 12 + 4 * i));
    }
    if (!Holds(28, 6)) {
        return false;
    }
    Text += "\r\nchadr=";
    Text += MACText(M, 28);
    if (!Holds(44, 64)) {
        return false;
    }
    // The name ends at its first zero byte or after 64 bytes, so a field without a terminator is
    // not read past its end.
    std::size_t Name = 0;
    while (Name < 64 && M[44 + Name] != 0) {
        ++Name;
    }
    Text += "\r\nsname=";
    PeerText(Text, M, 44, Name);
    // The 128 bytes from 108 to 235 are not shown; the cookie follows them, and the options start
    // at 240.
    if (!Holds(236, 4)) {
        return false;
    }
    Text += "\r\nmagic cookie=";
    Text += Hex(Get32(M, 236), 8);
    return true;
}

void DHCPTrace(std::string& Text, const Bytes& M)
{
    // A message cut within the fixed fields shows no options but still gets the closing blank
    // lines.
    if (DHCPFixedTrace(M, Text)) {
        std::size_t At = 240;
        while (At < M.size()) {
            const std::uint8_t Code = M[At++];
            // Code 0 is padding of a single byte: no length follows, so it must be passed over
            // before one is read.
            if (Code == 0) {
                continue;
            }
            if (Code == 255) {
                Text += "\r\nkoniec ciasteczek";
                break;
            }
            // The first test guards both the read and the subtraction. With a size of 244 and the
            // length byte at 241, two bytes remain: a length of 2 is taken, a length of 3 ends the
            // trace.
            if (At == M.size() || M[At] > M.size() - At - 1) {
                break;
            }
            const std::size_t Size = M[At++];
            // An address option of another length prints nothing, not even its label, but is still
            // stepped over.
            const auto Address = [&](const char* Label) {
                if (Size == 4) {
                    Text += Label;
                    Text += Dotted(Get32(M, At));
                }
            };
            switch (Code) {
            case 53:
                if (Size == 1) {
                    MessageTypeTrace(Text, M[At]);
                }
                break;
            case 54: Address("\r\nserwer ID="); break;
            case 1: Address("\r\nmaska podsieci="); break;
            case 3: Address("\r\nbrama domyslna="); break;
            case 50: Address("\r\nzadany adres IP="); break;
            case 51:
                if (Size == 4) {
                    Text += "\r\nczas dzierzawy=";
                    Text += Hex(Get32(M, At), 8);
                }
                break;
            case 12:
                Text += "\r\nidentyfikator klienta=";
                PeerText(Text, M, At, Size);
                break;
            // Known but silent; without this case the default would print it as an unknown option.
            case 55: break;
            default:
                Text += "\r\npole opcji=??? =";
                Text += Decimal5(Code);
                break;
            }
            // The step goes by the stated length whatever the case did with the option, which
            // keeps the walk on option boundaries.
            At += Size;
        }
    }
    Text += "\r\n\r\n\r\n";
}

// --- a server's reply, as the client reads it ----------------------------------------------

struct ReplyT {
    ULONG XID = 0;
    ULONG YourIP = 0;
    bool ForThisClient = false;  // chaddr is the device's address
    // Stays 0 when option 53 is absent or not one byte long; ReceiveDHCP then finds no branch for
    // the reply.
    std::uint8_t Type = 0;
    // 0 means that the reply names no server, and ReceiveDHCP then skips its comparison of
    // servers.
    ULONG ServerID = 0;
    ULONG SubNet = 0;
    ULONG Router = 0;
    // A reply without a usable option 51 counts as a lease without end, so no lease timer is armed
    // for it.
    ULONG Lease = InfiniteLease;
};

std::optional<ReplyT> ReadReply(const Bytes& M)
{
    constexpr ULONG Cookie = 0x63825363;
    // 244 bytes are the fixed part and cookie (240) plus four bytes of options. The size is tested
    // first because every fixed read below relies on it.
    if (M.size() < 244 || M[0] != 2 || Get32(M, 236) != Cookie) {
        return std::nullopt;
    }
    ReplyT Reply;
    Reply.XID = Get32(M, 4);
    Reply.YourIP = Get32(M, 16);
    Reply.ForThisClient = std::equal(testsupport::DeviceMAC.begin(), testsupport::DeviceMAC.end(), M.begin() + 28);
    std::size_t At = 240;
    // The same walk as in DHCPTrace, but a malformed option does not void the reply: what was read
    // before it counts. When an option is repeated, the last one of the right length wins.
    while (At < M.size()) {
        const std::uint8_t Code = M[At++];
        if (Code == 0) {
            continue;
        }
        if (Code == 255 || At == M.size() || M[At] > M.size() - At - 1) {
            break;
        }
        const std::size_t Size = M[At++];
        if (Size == 4) {
            const ULONG Value = Get32(M, At);
            switch (Code) {
            case 1: Reply.SubNet = Value; break;
            case 3: Reply.Router = Value; break;
            case 51: Reply.Lease = Value; break;
            case 54: Reply.ServerID = Value; break;
            default: break;
            }
        } else if (Size == 1 && Code == 53) {
            Reply.Type = M[At];
        }
        At += Size;
    }
    return Reply;
}

void SetDestination(Bytes& Frame, const MAC& To) { std::copy(To.begin(), To.end(), Frame.begin()); }

// What the last pass sent and printed; the storage stays for the next.
void Forget(PredictionT& Prediction)
{
    Prediction.Sent.clear();
    for (std::string& Console : Prediction.Console) {
        Console.clear();
    }
}

}  // namespace

// --- bring-up and passes -----------------------------------------------------------------------

void DeviceModel::Start(ULONG StartTick, PredictionT& Prediction)
{
    *this = DeviceModel{};
    // Set after the reset above, which would overwrite it, and before the first use of Traced.
    Out = &Prediction;
    Forget(Prediction);
    // Must come before Renew, whose timer is set relative to Tick.
    Tick = StartTick;
    // The first transaction: bytes 2 to 5 of the device's address, mixed with the tick.
    XID = Get32(Bytes(testsupport::DeviceMAC.begin(), testsupport::DeviceMAC.end()), 2) ^ StartTick;
    Traced() += "DHCPClientRenew ( DHCPInstance ) ; -> start negocjacji DHCP\r\n";
    // Renew adds 1 to XID before it sends, so the first message carries the value computed above
    // plus one.
    Renew();
    Predict(Prediction);
}

// One main-loop pass, in an order the prediction depends on: time, timer, frame, one parked copy,
// time event. An ARP answer received in this pass can thus release a parked frame just before the
// event that would have dropped it.
void DeviceModel::Step(const Bytes* Frame, std::uint64_t Ticks, PredictionT& Prediction)
{
    Out = &Prediction;
    Forget(Prediction);
    AdvanceTicks(Ticks);
    FireDueTimer();
    // Allocate stands last so that an absent or oversized frame takes no buffer. The buffer stays
    // held during Receive, and any answer must do with what is left of the pool.
    if (Frame != nullptr && Frame->size() <= BufferBytes && Allocate()) {
        Receive(*Frame);
        Release();
    }
    SendOneParked();
    ServeTimeEvent();
    Predict(Prediction);
}

unsigned DeviceModel::Parked() const
{
    return static_cast<unsigned>(std::count_if(std::begin(Queue), std::end(Queue), [](const ParkedT& P) { return P.Used; }));
}

std::optional<std::uint64_t> DeviceModel::TicksToClientTimer() const
{
    if (Timer == TimerT::None) {
        return std::nullopt;
    }
    // Unsigned subtraction carries over the tick counter's wrap: a bell at 0x10 seen from tick
    // 0xFFFFFFF0 is 0x20, or 32, ticks away. With the top bit set the bell has passed, and the
    // answer is 0.
    const ULONG Left = BellTime - Tick;
    return (Left & 0x80000000U) != 0 ? 0 : Left;
}

void DeviceModel::Predict(PredictionT& Prediction) const
{
    fuzzdevice::ObservationT& State = Prediction.State;
    State.Command = Command;
    State.XID = XID;
    State.ClientIP = ClientIP;
    State.ServerID = ServerID;
    State.HoldsTimer = Timer != TimerT::None;
    State.Address = MyIP;
    State.Mask = NetMask;
    State.Gateway = GatewayIP;
    State.NextIdentification = Identification;
    State.Arp.clear();
    for (const ArpEntryT& Entry : Arp) {
        if (Entry.Valid) {
            State.Arp.push_back({Entry.IPAddress, Entry.MACAddress, Entry.LifeTime});
        }
    }
    // Slot order depends on which entries were replaced, so the list is put in address order.
    // Learn admits no address twice, which leaves no ties.
    std::sort(State.Arp.begin(), State.Arp.end(), [](const auto& A, const auto& B) { return A.IPAddress < B.IPAddress; });
    // By the end of a pass the other buffers have been given back, so this equals the number of
    // parked copies.
    State.BuffersHeld = Held;
    State.TimersHeld = Timer != TimerT::None ? 1 : 0;
}

// --- time --------------------------------------------------------------------------------------

void DeviceModel::AdvanceTicks(std::uint64_t Ticks)
{
    Tick = static_cast<ULONG>(Tick + Ticks);
    // Summed in 64 bits so that a large step does not wrap. With 90 counted and 250 more ticks,
    // one event becomes due and 40 carry over; the two other hundreds are lost.
    const std::uint64_t Count = IPTimerCount + Ticks;
    if (Count >= TicksPerTimeEvent) {
        TimeEvent = true;  // however many have passed, one event waits
    }
    IPTimerCount = static_cast<unsigned>(Count % TicksPerTimeEvent);
}

void DeviceModel::ArmTimer(TimerT Kind, ULONG Delay)
{
    // There is one timer slot, so arming replaces whatever ran before, be it the response or the
    // lease timer.
    Timer = Kind;
    BellTime = Tick + Delay;
    // The bell then rings one tick later than asked, which an exact prediction has to copy.
    if (BellTime == 0) {
        BellTime = 1;  // 0 marks a slot that rings never
    }
}

void DeviceModel::FireDueTimer()
{
    const ULONG Left = BellTime - Tick;
    // Due when nothing is left or the top bit shows the bell has passed, so a step that jumps over
    // the exact tick still fires it.
    if (Timer == TimerT::None || (Left != 0 && (Left & 0x80000000U) == 0)) {
        return;
    }
    const TimerT Fired = Timer;
    // Cleared before Renew, which arms the response timer; clearing it afterwards would lose the
    // new one.
    Timer = TimerT::None;
    if (Fired == TimerT::Response) {
        // Renew does nothing while a transaction is open. Setting 0 lets it start over with a new
        // DISCOVER, also when the missing reply was the one to a REQUEST.
        Command = 0;
    } else {
        // Command is already 0 here, since the acknowledgement that armed the lease timer cleared
        // it. ClientIP is kept and goes into the next DISCOVER.
        MyIP = NetMask = GatewayIP = 0;
    }
    Renew();
}

// --- pool and output -----------------------------------------------------------------------

bool DeviceModel::Allocate()
{
    // Callers must treat a refusal as a dropped frame; nothing waits for a buffer.
    if (Held == PoolBuffers) {
        return false;
    }
    ++Held;
    return true;
}

// Every successful Allocate needs exactly one Release. For a parked copy it comes later, when the
// copy is sent, expires or is displaced.
void DeviceModel::Release() { --Held; }

// Out as the send contract puts every frame: padded to the minimum.
void DeviceModel::Emit(const Bytes& Frame) { Out->Sent.push_back(testsupport::AsSent(Frame)); }

// Goes to every console, unlike Traced, which hands out a single one.
void DeviceModel::Print(const std::string& Text)
{
    for (std::string& Console : Out->Console) {
        Console += Text;
    }
}

std::string& DeviceModel::Traced() { return Out->Console[Velmora]; }

// --- receive ---------------------------------------------------------------------------------

void DeviceModel::Receive(const Bytes& Frame)
{
    // Written before any test, so even a frame that is then ignored leaves its trace.
    Traced() += "Odebrano ramke eth:\r\n";
    FrameTrace(Traced(), Frame);
    if (Frame.size() < 14) {
        return;
    }
    const std::uint16_t Type = Get16(Frame, 12);
    if (Type == 0x0800) {
        ReceiveIPv4(Frame);
    } else if (Type == 0x0806) {
        Traced() += "Ramka ARP\r\n";
        ReceiveARP(Frame);
    }
}

void DeviceModel::ReceiveARP(const Bytes& Frame)
{
    // 42 bytes are the Ethernet header and an ARP body of 28. The last value reads two length
    // bytes at once: 6 for the hardware address, 4 for the protocol address.
    if (Frame.size() < 42 || Get16(Frame, 14) != 1 || Get16(Frame, 16) != 0x0800 || Get16(Frame, 18) != 0x0604) {
        return;
    }
    MAC Sender;
    std::copy(Frame.begin() + 22, Frame.begin() + 28, Sender.begin());
    const ULONG SenderIP = Get32(Frame, 28);
    if (Get32(Frame, 38) != MyIP) {
        return;
    }
    switch (Get16(Frame, 20)) {
    case 1:
        // The answer needs a second buffer besides the one Step holds for the request; without it
        // the request goes unanswered.
        if (Allocate()) {
            Emit(testsupport::ArpFrame(2, testsupport::DeviceMAC, MyIP, Sender, SenderIP, Sender));
            Release();
        }
        break;
    // Only replies teach the table; a request is answered straight to its sender and leaves no
    // entry.
    case 2: Learn(Sender, SenderIP); break;
    default: break;
    }
}

void DeviceModel::ReceiveIPv4(const Bytes& Frame)
{
    if (Frame.size() < 34) {
        return;
    }
    IPv4HeaderTrace(Traced(), Frame);
    const std::size_t TotalLength = Get16(Frame, 16);
    // 0x45 means version 4 with a header of five words, so packets with options are refused and
    // the payload starts at byte 34. The length may be less than the frame holds, which allows for
    // padding, but not more; later reads rely on that.
    if (Frame[14] != 0x45 || TotalLength < 20 || 14 + TotalLength > Frame.size()) {
        return;
    }
    const ULONG Source = Get32(Frame, 26);
    const ULONG Destination = Get32(Frame, 30);
    const ULONG HostPart = ~NetMask;
    if (Frame[23] == 1 && Destination == MyIP) {
        ReceiveICMP(Frame, TotalLength, Source);
    } else if (Frame[23] == 17 && (Destination == MyIP || (Destination & HostPart) == HostPart)) {
        ReceiveUDP(Frame, TotalLength, Source, Destination);
    }
}

void DeviceModel::ReceiveICMP(const Bytes& Frame, std::size_t TotalLength, ULONG Source)
{
    // Only an echo request with something to echo is answered, with at most 36 bytes of it.
    if (TotalLength <= 24 || Get16(Frame, 34) != 0x0800 || !Allocate()) {
        return;
    }
    // A total length of 84 leaves 60 bytes, cut to 36; a total length of 28 leaves 4, the
    // identifier and sequence number alone.
    const std::size_t EchoData = std::min(TotalLength - 24, EchoDataOfReply);
    MAC Requester;
    // The answer goes back to the hardware address it came from, so it needs no ARP entry and
    // refreshes none.
    std::copy(Frame.begin() + 6, Frame.begin() + 12, Requester.begin());
    const Bytes Body(Frame.begin() + 38, Frame.begin() + 38 + static_cast<std::ptrdiff_t>(EchoData));
    Emit(testsupport::Ipv4Frame(Requester, testsupport::DeviceMAC, MyIP, Source, 1,
                                testsupport::IcmpMessage(0, 0, Body), Identification++, 64));
    Release();
}

void DeviceModel::ReceiveUDP(const Bytes& Frame, std::size_t TotalLength, ULONG Source, ULONG Destination)
{
    UDPHeaderTrace(Traced(), Frame);
    if (TotalLength < 28) {
        return;
    }
    const std::uint16_t SourcePort = Get16(Frame, 34);
    const std::uint16_t DestinationPort = Get16(Frame, 36);
    const std::size_t Length = Get16(Frame, 38);
    const std::uint16_t Checksum = Get16(Frame, 40);
    // The UDP length must cover more than its own 8-byte header and stay within the IP payload:
    // with a total length of 48, lengths 9 to 28 pass.
    if (Length <= 8 || Length > TotalLength - 20) {
        return;
    }
    // Zero means that the sender computed no checksum, so there is nothing to compare.
    if (Checksum != 0) {
        // The sum over the segment with its checksum field taken as zero: the words before it, then
        // those after it.
        const std::uint32_t Pseudo = (Source >> 16) + (Source & 0xFFFF) + (Destination >> 16) +
                                     (Destination & 0xFFFF) + 17 + static_cast<std::uint32_t>(Length);
        // Six bytes cover the ports and the length; the next sum starts at 42 and so leaves out
        // the checksum at 40. The UDP length counts twice, here and in the pseudo header.
        const std::uint16_t Before = testsupport::InternetSum(Frame, 34, 6, Pseudo);
        auto Computed = static_cast<std::uint16_t>(~testsupport::InternetSum(Frame, 42, Length - 8, Before));
        // A sum that comes out as 0 is sent as 0xFFFF, because 0 in the field would mean no
        // checksum.
        if (Computed == 0) {
            Computed = 0xFFFF;
        }
        if (Computed != Checksum) {
            return;
        }
    }
    // Ends where the UDP length says, so padding after the segment reaches neither the DHCP client
    // nor the echo.
    const Bytes Data(Frame.begin() + 42, Frame.begin() + 34 + static_cast<std::ptrdiff_t>(Length));
    if (DestinationPort == ClientPort) {
        ReceiveDHCP(SourcePort, Data);
    } else if (DestinationPort == EchoPort) {
        ReceiveEcho(Source, SourcePort, Data);
    }
}

void DeviceModel::ReceiveEcho(ULONG Sender, std::uint16_t SenderPort, const Bytes& Data)
{
    // Printed before the sender is judged: a datagram that gets no reply still shows this text.
    Print("\r\nPrzyszedl pakiet UDP od IP=" + Dotted(Sender) + ", port=" + std::to_string(SenderPort) +
          " odeslano te echo.\r\n");
    // No reply to another echo port, to 0.0.0.0 or to a broadcast address (a subnet of one or
    // two addresses has none).
    if (SenderPort == EchoPort || Sender == 0 || Sender == AllOnes) {
        return;
    }
    const ULONG HostPart = ~NetMask;
    if (NetMask != 0 && HostPart > 1 && Sender == ((MyIP & NetMask) | HostPart)) {
        return;
    }
    Bytes Reply = testsupport::Text("Echo: ");
    // The echo stops at the first zero byte or after 120 bytes, so the reply carries at most 126
    // with its prefix.
    for (std::size_t i = 0; i < std::min(Data.size(), EchoDataLimit) && Data[i] != 0; ++i) {
        Reply.push_back(Data[i]);
    }
    SendDatagram(EchoPort, Sender, SenderPort, Reply);
}

void DeviceModel::ReceiveDHCP(std::uint16_t SenderPort, const Bytes& Message)
{
    DHCPTrace(Traced(), Message);
    const std::optional<ReplyT> Reply = ReadReply(Message);
    // The empty reply is tested first because the later tests read it. Command 0 means that no
    // transaction is open, so a late or repeated acknowledgement changes nothing.
    if (!Reply || Command == 0 || SenderPort != ServerPort || Reply->XID != XID || !Reply->ForThisClient) {
        return;
    }
    // A refusal is left out of this test since it assigns no address.
    if ((Reply->Type == Offer || Reply->Type == Acknowledge) && Reply->YourIP == 0) {
        return;
    }
    // Compared only when both sides name a server: an offer or a reply without option 54 is not
    // turned away here.
    if (Command == Request && Reply->ServerID != 0 && ServerID != 0 && Reply->ServerID != ServerID) {
        return;
    }
    // A second offer finds Command at Request and matches no branch, so the first one taken stands
    // and its timer runs on.
    if (Reply->Type == Offer && Command == Discover) {
        Timer = TimerT::None;
        Command = Request;
        ClientIP = Reply->YourIP;
        // Stored before the send, because the REQUEST built there names this server and the
        // offered address.
        ServerID = Reply->ServerID;
        SendWithResponseTimer();
    } else if (Reply->Type == Acknowledge && Command == Request) {
        Timer = TimerT::None;
        MyIP = Reply->YourIP;
        NetMask = Reply->SubNet;
        GatewayIP = Reply->Router;
        Print("\r\nParametry przydzielone przez DHCP:\r\nAdres IP=" + Dotted(MyIP) + "\r\nMaska podsieci=" +
              Dotted(NetMask) + "\r\nAdres bramy domyslnej=" + Dotted(GatewayIP) +
              "\r\n************************\r\n");
        // Closes the transaction; otherwise Renew would do nothing when the lease timer rings.
        Command = 0;
        if (Reply->Lease != InfiniteLease) {
            // A lease of 0 s gives a delay of 0. The timer check of this pass is already over, so
            // it rings in a later one.
            ArmTimer(TimerT::Lease, LeaseTicks(Reply->Lease));
        }
    } else if (Reply->Type == Refusal && Command == Request) {
        Timer = TimerT::None;
        MyIP = NetMask = GatewayIP = 0;
        Command = Discover;
        // Renew would return at once while Command is not 0, so the restart is done here. The new
        // number makes late replies to the refused transaction fail the XID test.
        ++XID;
        SendWithResponseTimer();
    }
}

// --- send ------------------------------------------------------------------------------------

std::optional<ULONG> DeviceModel::NextHop(ULONG Destination) const
{
    if ((MyIP & NetMask) == (Destination & NetMask)) {
        return Destination;
    }
    if (GatewayIP == 0) {
        return std::nullopt;
    }
    return GatewayIP;
}

void DeviceModel::SendDatagram(std::uint16_t SourcePort, ULONG Destination, std::uint16_t DestinationPort,
                               const Bytes& Data)
{
    bool Broadcast = true;
    ULONG Hop = Destination;
    // The limited broadcast skips routing, so the DHCP client can send before it has an address or
    // gateway.
    if (Destination != AllOnes) {
        const std::optional<ULONG> Next = NextHop(Destination);
        if (!Next) {
            return;
        }
        Hop = *Next;
        const ULONG HostPart = ~NetMask;
        Broadcast = (MyIP & NetMask) == (Destination & NetMask) && (Destination & HostPart) == HostPart;
    }
    // Taken after routing: a datagram with no way out uses neither a buffer nor an identification
    // number.
    if (!Allocate()) {
        return;
    }
    // The hardware destination stays zero until the branches below fill it in; for a parked frame
    // that happens when SendOneParked sends it.
    Bytes Frame = testsupport::Ipv4Frame(testsupport::ZeroMAC, testsupport::DeviceMAC, MyIP, Destination, 17,
                                         testsupport::UdpSegment(MyIP, Destination, SourcePort, DestinationPort, Data),
                                         Identification++, 64);
    UDPHeaderTrace(Traced(), Frame);
    if (Broadcast) {
        SetDestination(Frame, testsupport::BroadcastMAC);
        FrameTrace(Traced(), Frame);
        Emit(Frame);
    } else {
        SendRouted(Frame, Hop);
    }
    Release();
}

void DeviceModel::SendRouted(Bytes Frame, ULONG Hop)
{
    // Routing the hop again gives the same hop: a local address yields itself, and a gateway
    // outside the subnet yields the gateway.
    const std::optional<ULONG> Next = NextHop(Hop);
    if (!Next) {
        return;
    }
    if (const ArpEntryT* Entry = Lookup(*Next)) {
        SetDestination(Frame, Entry->MACAddress);
        FrameTrace(Traced(), Frame);
        Emit(Frame);
        return;
    }
    // The question goes out before the frame is parked, and again for each datagram that finds no
    // entry, even if one for the same hop is already waiting.
    AskFor(*Next);
    Park(Frame, *Next);
}

void DeviceModel::AskFor(ULONG Target)
{
    if (!Allocate()) {
        return;
    }
    const Bytes Frame = testsupport::ArpFrame(1, testsupport::DeviceMAC, MyIP, testsupport::ZeroMAC, Target,
                                              testsupport::BroadcastMAC);
    FrameTrace(Traced(), Frame);
    Emit(Frame);
    Release();
}

// Parked copies keep three buffers free for the answer to a new peer: with five parked, the
// oldest gives way to the new one.
void DeviceModel::Park(const Bytes& Frame, ULONG Hop)
{
    // Five parked copies, the received frame, its reply and the ARP question make 8, exactly the
    // pool.
    if (Parked() == MostParked) {
        ParkedT* Oldest = nullptr;
        for (ParkedT& Slot : Queue) {
            // Age is told by Order, not by position, since freed slots are filled again in any
            // order.
            if (Slot.Used && (Oldest == nullptr || Slot.Order < Oldest->Order)) {
                Oldest = &Slot;
            }
        }
        Oldest->Used = false;
        // The displaced copy's buffer goes back first, so the new copy can take it.
        Release();
    }
    if (!Allocate()) {
        return;
    }
    // At most four slots are in use at this point, because a fifth was emptied above.
    ParkedT* Free = std::find_if(std::begin(Queue), std::end(Queue), [](const ParkedT& P) { return !P.Used; });
    *Free = {true, Hop, ParkLifeTime, Frame, ParkedSoFar++};
}

void DeviceModel::SendOneParked()
{
    // One copy leaves per pass, the first in slot order whose hop is known: three frames waiting
    // for the same peer need three passes.
    for (ParkedT& Slot : Queue) {
        if (!Slot.Used) {
            continue;
        }
        if (const ArpEntryT* Entry = Lookup(Slot.NextHop)) {
            SetDestination(Slot.Frame, Entry->MACAddress);
            FrameTrace(Traced(), Slot.Frame);
            Emit(Slot.Frame);
            Slot.Used = false;
            Release();
            return;
        }
    }
}

void DeviceModel::ServeTimeEvent()
{
    if (!TimeEvent) {
        return;
    }
    TimeEvent = false;
    for (ArpEntryT& Entry : Arp) {
        if (Entry.Valid) {
            // Tested before the countdown, so a life of 0 still stood until this event. The count
            // then wraps below 0, but the slot is no longer valid and Learn rewrites it whole.
            Entry.Valid = Entry.LifeTime != 0;
            --Entry.LifeTime;
        }
    }
    for (ParkedT& Slot : Queue) {
        if (Slot.Used) {
            if (Slot.LifeTime == 0) {
                Slot.Used = false;
                // An expired copy is dropped without being sent, and its buffer must go back or
                // the pool would shrink for good.
                Release();
            }
            --Slot.LifeTime;
        }
    }
}

// --- ARP table -----------------------------------------------------------------------------------

DeviceModel::ArpEntryT* DeviceModel::Lookup(ULONG IPAddress)
{
    for (ArpEntryT& Entry : Arp) {
        if (Entry.Valid && Entry.IPAddress == IPAddress) {
            // Each use starts the life anew, for parked and direct sends alike, so an entry in use
            // does not expire.
            Entry.LifeTime = ArpLifeTime;
            return &Entry;
        }
    }
    return nullptr;
}

void DeviceModel::Learn(const MAC& MACAddress, ULONG IPAddress)
{
    for (const ArpEntryT& Entry : Arp) {
        if (Entry.Valid && Entry.IPAddress == IPAddress) {
            // A known address keeps its hardware address and remaining life; a new one is accepted
            // only once the entry has expired or been displaced.
            return;
        }
    }
    ArpEntryT* Chosen = std::find_if(std::begin(Arp), std::end(Arp), [](const ArpEntryT& E) { return !E.Valid; });
    if (Chosen == std::end(Arp)) {
        Chosen = std::begin(Arp);
        for (ArpEntryT& Entry : Arp) {
            // With no slot free, the entry with the least life left gives way, which is the one
            // longest unused. The strict comparison leaves ties to the first slot.
            if (Entry.LifeTime < Chosen->LifeTime) {
                Chosen = &Entry;
            }
        }
    }
    *Chosen = {true, ArpLifeTime, MACAddress, IPAddress};
}

// --- DHCP client -------------------------------------------------------------------------------

void DeviceModel::Renew()
{
    // An open transaction is left alone; FireDueTimer clears Command first when it wants a
    // restart.
    if (Command != 0) {
        return;
    }
    ++XID;
    Command = Discover;
    SendWithResponseTimer();
}

void DeviceModel::SendWithResponseTimer()
{
    // Armed before the send, so that a message lost for want of a buffer is still followed by a
    // timeout and a new attempt.
    ArmTimer(TimerT::Response, ResponseTimeOut);
    SendClientMessage();
}

void DeviceModel::SendClientMessage()
{
    if (!Allocate()) {
        return;  // the response timer armed before repeats the message
    }
    // Command is Discover or Request whenever this runs. The message holds this buffer while
    // SendDatagram takes a second one for the frame.
    const Bytes Message = testsupport::ClientMessage(
        XID, Command == Discover ? testsupport::DiscoverOptions(ClientIP) : testsupport::RequestOptions(ClientIP, ServerID));
    // The message is traced before SendDatagram adds its UDP and frame texts; the console shows
    // them in this order.
    DHCPTrace(Traced(), Message);
    Traced() += "Powyzszy pakiet DHCP wyslano zakapsulowany jako UDP\r\n";
    SendDatagram(ClientPort, AllOnes, ServerPort, Message);
    Release();
    // Tick does not move within a pass, so this sets the same bell as before.
    ArmTimer(TimerT::Response, ResponseTimeOut);
}

}  // namespace fuzzmodel
