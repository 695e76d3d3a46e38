// The fuzzer's bytes as frames received by the whole stack, one main-loop pass each, with the
// rules of every pass checked as the hostile-frame test checks them.
//
// Input: one byte of flags, then up to MaxFrames frames separated by Delimiter.
//   bit 0: the IPv4 header, UDP and ICMP checksums are made right before a frame is received;
//   bit 1: with bit 0, the UDP checksum covers what the UDP length claims, the marked buffer
//          bytes beyond the frame included;
//   bit 2: the client is bound (negotiation answered, peer and gateway resolved) first;
//   bit 3: a DHCP response time-out passes after each frame.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/hostilestack.h"

namespace {

constexpr std::array<std::uint8_t, 4> Delimiter{0xDE, 0xAD, 0xBE, 0xEF};
constexpr unsigned MaxFrames = 16;

enum Flag : std::uint8_t { FixSums = 1, StaleSums = 2, BindFirst = 4, TimePasses = 8 };

void Require(const std::string& Fault, const hostile::Bytes& Frame)
{
    if (!Fault.empty()) {
        std::fprintf(stderr, "%s\nafter the frame of %zu bytes:\n%s\n", Fault.c_str(), Frame.size(),
                     hostile::Hex(Frame).c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0) {
        return 0;
    }
    const std::uint8_t Flags = Data[0];
    hostile::Stack S = hostile::BringUp();
    if ((Flags & BindFirst) != 0) {
        hostile::Bind(S);
        hostile::Learn(S);
    }
    Require(hostile::CheckPass(S, {}), {});

    const std::uint8_t* Next = Data + 1;
    const std::uint8_t* const End = Data + Size;
    for (unsigned N = 0; N < MaxFrames; ++N) {
        const std::uint8_t* const Stop = std::search(Next, End, Delimiter.begin(), Delimiter.end());
        hostile::Bytes Frame(Next, Stop);
        if ((Flags & FixSums) != 0) {
            hostile::FixChecksums(Frame, (Flags & StaleSums) != 0);
        }
        Require(hostile::Receive(S, Frame), Frame);
        if ((Flags & TimePasses) != 0) {
            testsupport::StepTicks(DHCP_TimeOut);
            testsupport::RunPass(S.IPLayer);
            Require(hostile::CheckPass(S, Frame), Frame);
        }
        if (Stop == End) {
            break;
        }
        Next = Stop + Delimiter.size();
    }
    return 0;
}
