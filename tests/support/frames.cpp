// Frame builders and checksum checks for the tests. They are written from the wire formats
// alone and share no code with the stack, so a fault in the stack's toolkit cannot hide itself
// by being on both sides of a comparison.
#include <cstddef>

#include "tests/support/testif.h"

namespace testsupport {

namespace {

constexpr std::size_t EthLen = 14;
constexpr std::size_t IpLen = 20;

void Put16(Bytes& Out, std::uint16_t Value)
{
    Out.push_back(static_cast<std::uint8_t>(Value >> 8));
    Out.push_back(static_cast<std::uint8_t>(Value));
}

void Put32(Bytes& Out, ULONG Value)
{
    Put16(Out, static_cast<std::uint16_t>(Value >> 16));
    Put16(Out, static_cast<std::uint16_t>(Value));
}

void PutMAC(Bytes& Out, const MAC& Address) { Out.insert(Out.end(), Address.begin(), Address.end()); }

void Store16(Bytes& Out, std::size_t Offset, std::uint16_t Value)
{
    Out[Offset] = static_cast<std::uint8_t>(Value >> 8);
    Out[Offset + 1] = static_cast<std::uint8_t>(Value);
}

std::uint16_t Load16(const Bytes& In, std::size_t Offset)
{
    return static_cast<std::uint16_t>((In[Offset] << 8) | In[Offset + 1]);
}

// Ones'-complement sum of big-endian 16-bit words, an odd last byte padded with zero.
std::uint32_t SumWords(const std::uint8_t* Data, std::size_t Size, std::uint32_t Sum = 0)
{
    for (std::size_t i = 0; i + 1 < Size; i += 2) {
        Sum += static_cast<std::uint32_t>((Data[i] << 8) | Data[i + 1]);
    }
    if (Size % 2 != 0) {
        Sum += static_cast<std::uint32_t>(Data[Size - 1] << 8);
    }
    return Sum;
}

std::uint16_t Fold(std::uint32_t Sum)
{
    while ((Sum >> 16) != 0) {
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
    return static_cast<std::uint16_t>(Sum);
}

std::uint32_t PseudoHeaderSum(ULONG SrcIP, ULONG DstIP, std::uint8_t Protocol, std::size_t Length)
{
    return (SrcIP >> 16) + (SrcIP & 0xFFFF) + (DstIP >> 16) + (DstIP & 0xFFFF) + Protocol +
           static_cast<std::uint32_t>(Length);
}

// The IPv4 datagram of a frame: header length and total length taken from the header, checked
// against the frame. Returns false when the frame cannot hold what the header claims.
bool Datagram(const Bytes& Frame, std::size_t& HeaderLen, std::size_t& TotalLen)
{
    if (Frame.size() < EthLen + IpLen || Load16(Frame, 12) != 0x0800) {
        return false;
    }
    HeaderLen = static_cast<std::size_t>(Frame[EthLen] & 0x0F) * 4;
    TotalLen = Load16(Frame, EthLen + 2);
    return HeaderLen >= IpLen && TotalLen >= HeaderLen && EthLen + TotalLen <= Frame.size();
}

}  // namespace

Bytes EthHeader(const MAC& Dst, const MAC& Src, std::uint16_t Type)
{
    Bytes Out;
    PutMAC(Out, Dst);
    PutMAC(Out, Src);
    Put16(Out, Type);
    return Out;
}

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
    Put16(Out, static_cast<std::uint16_t>(IpLen + Payload.size()));
    Put16(Out, Identification);
    Put16(Out, 0);  // flags and fragment offset
    Out.push_back(TTL);
    Out.push_back(Protocol);
    Put16(Out, 0);
    Put32(Out, SrcIP);
    Put32(Out, DstIP);
    Store16(Out, EthLen + 10, static_cast<std::uint16_t>(~Fold(SumWords(Out.data() + EthLen, IpLen))));
    Out.insert(Out.end(), Payload.begin(), Payload.end());
    return Out;
}

Bytes IcmpEcho(std::uint8_t Type, std::uint8_t Code, std::uint16_t Id, std::uint16_t Seq, const Bytes& Data)
{
    Bytes Out;
    Out.push_back(Type);
    Out.push_back(Code);
    Put16(Out, 0);
    Put16(Out, Id);
    Put16(Out, Seq);
    Out.insert(Out.end(), Data.begin(), Data.end());
    Store16(Out, 2, static_cast<std::uint16_t>(~Fold(SumWords(Out.data(), Out.size()))));
    return Out;
}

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
        const std::uint32_t Sum = SumWords(Out.data(), Out.size(), PseudoHeaderSum(SrcIP, DstIP, 17, Out.size()));
        std::uint16_t Checksum = static_cast<std::uint16_t>(~Fold(Sum));
        Store16(Out, 6, Checksum == 0 ? 0xFFFF : Checksum);  // 0 on the wire would mean "none"
    }
    return Out;
}

Bytes UdpFrame(const MAC& Dst, const MAC& Src, ULONG SrcIP, ULONG DstIP, std::uint16_t SrcPort,
               std::uint16_t DstPort, const Bytes& Data, bool WithChecksum)
{
    return Ipv4Frame(Dst, Src, SrcIP, DstIP, 17, UdpSegment(SrcIP, DstIP, SrcPort, DstPort, Data, WithChecksum));
}

bool Ipv4HeaderChecksumOk(const Bytes& Frame)
{
    std::size_t HeaderLen = 0;
    std::size_t TotalLen = 0;
    return Datagram(Frame, HeaderLen, TotalLen) && Fold(SumWords(Frame.data() + EthLen, HeaderLen)) == 0xFFFF;
}

// The stack always fills the UDP checksum, so a zero field counts as a fault here.
bool UdpChecksumOk(const Bytes& Frame)
{
    std::size_t HeaderLen = 0;
    std::size_t TotalLen = 0;
    if (!Datagram(Frame, HeaderLen, TotalLen) || Frame[EthLen + 9] != 17 || TotalLen < HeaderLen + 8) {
        return false;
    }
    const std::size_t Start = EthLen + HeaderLen;
    const std::size_t UdpLen = Load16(Frame, Start + 4);
    if (UdpLen < 8 || UdpLen > TotalLen - HeaderLen || Load16(Frame, Start + 6) == 0) {
        return false;
    }
    const ULONG SrcIP = (ULONG{Load16(Frame, EthLen + 12)} << 16) | Load16(Frame, EthLen + 14);
    const ULONG DstIP = (ULONG{Load16(Frame, EthLen + 16)} << 16) | Load16(Frame, EthLen + 18);
    const std::uint32_t Sum = SumWords(Frame.data() + Start, UdpLen, PseudoHeaderSum(SrcIP, DstIP, 17, UdpLen));
    return Fold(Sum) == 0xFFFF;
}

bool IcmpChecksumOk(const Bytes& Frame)
{
    std::size_t HeaderLen = 0;
    std::size_t TotalLen = 0;
    if (!Datagram(Frame, HeaderLen, TotalLen) || Frame[EthLen + 9] != 1 || TotalLen < HeaderLen + 4) {
        return false;
    }
    return Fold(SumWords(Frame.data() + EthLen + HeaderLen, TotalLen - HeaderLen)) == 0xFFFF;
}

}  // namespace testsupport
