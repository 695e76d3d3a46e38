// The fuzzer's bytes as frames received by the whole stack, one main-loop pass each, with the
// rules of every pass checked as the hostile-frame test checks them.
// The input format is in receive_input.h.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/receive_input.h"
#include "tests/support/appstack.h"
#include "tests/support/hostile.h"

namespace {

using namespace fuzzinput;

void Require(const std::string& Fault, const testsupport::Bytes& Frame)
{
    if (!Fault.empty()) {
        std::fprintf(stderr, "%s\nafter the frame of %zu bytes:\n%s\n", Fault.c_str(), Frame.size(),
                     testsupport::Hex(Frame).c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0) {
        return 0;
    }
    using namespace testsupport;
    const std::uint8_t Flags = Data[0];
    const StackT S = BringUp(FirmwareStack);
    if ((Flags & BindFirst) != 0) {
        Bind(S);
        LearnPeerAndGateway(S);
    }
    Require(CheckPass(S, {}), {});

    const std::uint8_t* Next = Data + 1;
    const std::uint8_t* const End = Data + Size;
    for (unsigned N = 0; N < MaxFrames; ++N) {
        const std::uint8_t* const Stop = std::search(Next, End, Delimiter.begin(), Delimiter.end());
        Bytes Frame(Next, Stop);
        if ((Flags & FixSums) != 0) {
            FixChecksums(Frame, (Flags & StaleSums) != 0);
        }
        Require(ReceiveHostile(S, Frame), Frame);
        if ((Flags & TimePasses) != 0) {
            StepTicks(DHCP_TimeOut);
            RunPass(S.IPLayer);
            Require(CheckPass(S, Frame), Frame);
        }
        if (Stop == End) {
            break;
        }
        Next = Stop + Delimiter.size();
    }
    return 0;
}
