// Speed of the stack on the host (quistel): whole main-loop passes that answer a ping, a UDP
// echo and an ARP request, an idle pass, and the two checksums over full-size data. A pass
// includes the test interface record's work: copying the frame into a pool buffer and
// capturing the reply.
#include <benchmark/benchmark.h>

#include <array>

#include "tests/support/appstack.h"

namespace {

using namespace testsupport;

// The device bound to its address with the peer and the gateway resolved, as after start-up.
StackT BoundStack(benchmark::State& State)
{
    const StackT S = BringUp(FirmwareStack);
    if (!Bind(S)) {
        State.SkipWithError("the DHCP negotiation did not complete");
    }
    Learn(S, PeerMAC, PeerIP);
    Learn(S, GatewayMAC, GatewayIP);
    SentFrames().clear();
    TakeConsole();
    return S;
}

// One pass per iteration that receives Frame and sends exactly one reply.
void AnsweringPass(benchmark::State& State, const Bytes& Frame)
{
    const StackT S = BoundStack(State);
    for (auto _ : State) {
        InjectFrame(Frame);
        RunPass(S.IPLayer);
        if (SentFrames().size() != 1) {
            State.SkipWithError("the frame was not answered");
            break;
        }
        SentFrames().clear();
        TakeConsole();
    }
}

void PingPass(benchmark::State& State)
{
    Bytes Data(56);
    for (std::size_t i = 0; i < Data.size(); ++i) {
        Data[i] = static_cast<std::uint8_t>(i);
    }
    AnsweringPass(State, Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, Prot_ICMP, IcmpEcho(8, 0, 0x0101, 1, Data)));
}
BENCHMARK(PingPass);

void UdpEchoPass(benchmark::State& State)
{
    const Bytes Data(32, 'x');
    AnsweringPass(State, UdpFrame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, PeerPort, UDPPortNumber, Data));
}
BENCHMARK(UdpEchoPass);

void ArpReplyPass(benchmark::State& State)
{
    AnsweringPass(State, ArpFrame(1, PeerMAC, PeerIP, ZeroMAC, DeviceIP, BroadcastMAC));
}
BENCHMARK(ArpReplyPass);

void IdlePass(benchmark::State& State)
{
    const StackT S = BoundStack(State);
    for (auto _ : State) {
        RunPass(S.IPLayer);
    }
}
BENCHMARK(IdlePass);

std::array<UCHAR, 1500> Payload()
{
    std::array<UCHAR, 1500> Data{};
    for (std::size_t i = 0; i < Data.size(); ++i) {
        Data[i] = static_cast<UCHAR>(i * 7);
    }
    return Data;
}

void Checksum1500(benchmark::State& State)
{
    const auto Data = Payload();
    for (auto _ : State) {
        benchmark::DoNotOptimize(Data.data());
        benchmark::DoNotOptimize(CalculateChecksum(Data.data(), 1500));
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * 1500);
}
BENCHMARK(Checksum1500);

void UdpChecksum1494(benchmark::State& State)
{
    const auto Data = Payload();
    for (auto _ : State) {
        benchmark::DoNotOptimize(Data.data());
        benchmark::DoNotOptimize(CalculateUDPChecksum(PeerIP, DeviceIP, Data.data(), 1494));
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) * 1494);
}
BENCHMARK(UdpChecksum1494);

}  // namespace

BENCHMARK_MAIN();
