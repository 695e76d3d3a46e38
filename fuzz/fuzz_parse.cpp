// The two parsers alone on the fuzzer's bytes: ParseDHCPReply takes them as a datagram that came
// to port 68, ParseARPPacked as a received frame. The datagram lies in a buffer of exactly its
// size and the frame buffer's bytes beyond Length are poisoned, so that the address sanitizer
// stops any read beyond the input. What a parse accepts, the input must hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "net/arpservice.h"
#include "net/dhcpservice.h"
#include "tests/support/asan.h"
#include "tests/support/bytes.h"

namespace {

using testsupport::Bytes;

OSFrameRecT Frame;

void Require(bool Holds)
{
    if (!Holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size > EthMaxFrameSzie) {
        return 0;
    }
    const Bytes Input(Data, Data + Size);

    auto Datagram = std::make_unique<UCHAR[]>(Size);
    std::copy(Input.begin(), Input.end(), Datagram.get());
    DHCPReplyRecT Reply;
    if (ParseDHCPReply(Datagram.get(), static_cast<USHORT>(Size), &Reply)) {
        Require(Size >= DHCP_MINIMUM_PACKET_SIZE && Input[0] == DHCP_BootReply &&
                testsupport::Get32(Input, 236) == DHCP_MagicCookie);
        Require(Reply.XID == testsupport::Get32(Input, 4) && Reply.ClientIP == testsupport::Get32(Input, 16));
    }

    std::copy(Input.begin(), Input.end(), Frame.Data);
    Frame.Length = static_cast<ULONG>(Size);
    Frame.Index = 0;
    testsupport::PoisonBeyondLength(Frame);
    ARPHeaderRecT Packed;
    const bool Parsed = ParseARPPacked(&Frame, &Packed);
    testsupport::UnpoisonFrame(Frame);
    if (Parsed) {
        Require(Size >= 42 && testsupport::Get16(Input, 14) == 1 && testsupport::Get16(Input, 16) == 0x0800 &&
                testsupport::Get16(Input, 18) == 0x0604);
        Require(Packed.Operation == testsupport::Get16(Input, 20) &&
                Packed.SenderIPAddress == testsupport::Get32(Input, 28) &&
                Packed.TargetIPAddress == testsupport::Get32(Input, 38));
    }
    return 0;
}
