// This stack in the benchmark: the application's own start-up (StartNet's steps, the DHCP
// negotiation answered by the harness, the echo socket as main opens it) on stand-ins for the
// seams that cost what the board's drivers cost the portable code: the receive poll copies the
// frame into a pool buffer, the send copies it out, the console stores each byte once.
#include <cstdlib>

#include "app/echoapp.h"
#include "harness.h"
#include "drivers/emacdriver.h"
#include "drivers/uart0.h"
#include "net/frameutil.h"
#include "startup/system.h"
#include "sys/systime.h"
#include "tests/support/seams.h"
#include "util/variant.h"

namespace {

PtrIPLayerInstanceRecT IPLayer = NIL;

// The receive poll: a cheap look for a frame first (a MAC's poll reads two ring indices), the
// copy into a pool buffer out of line.
[[gnu::noinline]] void TakePending()
{
    const bench::PendingFrame Received = bench::Pending;
    bench::Pending.Data = nullptr;
    testsupport::DeliverReceived(Received.Data, Received.Size);
}

void BenchPoll()
{
    if (bench::Pending.Data != nullptr) {
        TakePending();
    }
}

ULONG BenchSend(PtrOSFrameRecT Frame)
{
    bench::Transmit(Frame->Data, Frame->Length);
    return SendFrame_OK;
}

}  // namespace

// --- the seams ----------------------------------------------------------------------------

PtrEMACInstanceRecT InitPHYLayerInstance(const UCHAR* MACAddress, EtherSpeedMode)
{
    return FillInterfaceRecord(MACAddress, BenchPoll, BenchSend);
}

void UART0Send(UCHAR Data) { bench::ConsoleByte(Data); }
void UART0SendString(const UCHAR* String) { bench::ConsoleText(String); }
[[noreturn]] void HaltLoop() { std::abort(); }

// --- the adapter ----------------------------------------------------------------------------

const char* bench::StackName() { return TraceBuild ? "velmora" : "quistel"; }

void bench::Setup()
{
    InitSysTime();
    PtrEMACInstanceRecT Emac = InitPHYLayerInstance(bench::DeviceMAC.data(), Mode_AutoNeg);
    IPLayer = InitIPLayerInstance(Emac, 0, 0);
    PtrUDPLayerInstanceRecT Udp = StandardAddUDPInstance(IPLayer);
    PtrDHCPLayerInstanceRecT Client = AllocateDHCPClientInstance(Udp, reinterpret_cast<const UCHAR*>(testsupport::DeviceName));

    // StartDHCPService sends the DHCPDISCOVER at once; the offer brings the DHCPREQUEST, the
    // acknowledgement binds the address. Each reply is built before the pass that overwrites
    // the frame it answers.
    bench::DeliverAndRun(nullptr, 0, 0);
    StartDHCPService(Client, DHCPNewDataNotify);
    static std::uint8_t Reply[bench::MaxFrame];
    const bench::Frame Request = bench::DeliverAndRun(Reply, bench::DhcpReplyTo(bench::LastSent(), 2, Reply));
    bench::DeliverAndRun(Reply, bench::DhcpReplyTo(Request, 5, Reply), 1);
    bench::DeliverAndRun(Reply, bench::PeerArpReply(Reply), 1);

    PtrUDPSocketDescriptionRecT Echo = CreateUDPSocket(Udp);
    BindUDPSocket(Echo, UDPPortNumber);
    SetUDPListen(Echo, UDPStreamService);
}

extern "C" [[gnu::noinline]] void BenchPass()
{
    SysTimerPool();
    IPLayer->IPLayerPoolService(IPLayer);
}

extern "C" [[gnu::noinline]] std::uint16_t BenchChecksumIP(const void* Data, std::size_t Size)
{
    return SwapBytes(CalculateChecksum(Data, static_cast<USHORT>(Size)));
}

extern "C" [[gnu::noinline]] std::uint16_t BenchChecksumUDP(std::uint32_t Source, std::uint32_t Destination,
                                                            const void* Data, std::size_t Size)
{
    return CalculateUDPChecksum(Source, Destination, Data, static_cast<USHORT>(Size));
}
