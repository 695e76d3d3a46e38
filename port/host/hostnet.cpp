// The interface record on a Linux TAP device. The poll hands received frames to the stack exactly
// as the EMAC poll does (one per pass, frames above a buffer dropped); the send keeps the send
// contract of sys/seams.h as the EMAC driver does (the frame padded in place to EthMinFrameSize)
// and writes the frame as the MAC would put it on the wire, less the frame check sequence,
// which the kernel does not add on a TAP. Both directions can be captured into a pcap file.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "console/trace.h"
#include "port/host/hostport.h"
#include "port/hostlib/capturefile.h"
#include "port/hostlib/tapdevice.h"
#include "sys/seams.h"
#include "util/variant.h"

namespace {

hostlib::TapDevice Tap;
hostlib::CaptureFile Capture;

std::array<UCHAR, hostlib::TapFrameRoom> ReadBuffer;

// Printed by velmora only.
[[maybe_unused]] const UCHAR BlockReceivedText[] = "\r\n\r\nBlok odebrany z sieci:\r\n";
[[maybe_unused]] const UCHAR BlockSentText[] = "\r\n\r\nBlok wyslany do sieci:\r\n";

// Whether the last pass received or sent a frame or was handed ticks. Its work may have left
// more for the next pass (parked packets go out one per pass, a timer due at the next one), so
// the poll sleeps only after a pass that did none of these: nothing can then be left to do
// until a frame arrives or something falls due.
bool PassDidWork = false;

// One frame at most: the rest stay in the kernel's queue for the next passes. A TAP that fails
// (deleted under the program) ends it: waiting on it would return at once, for ever.
bool ReadOneFrame()
{
    const long Got = Tap.Read(ReadBuffer);
    if (Got < 0) {
        const int Code = errno;
        hostport::Fail(Code == EBADFD ? "TAP device '" + Tap.Name() + "' was deleted"
                                      : "cannot read from TAP device '" + Tap.Name() + "': " + std::strerror(Code));
    }
    if (Got == 0) {
        return false;
    }
    PassDidWork = true;
    const auto Length = static_cast<ULONG>(Got);
    Capture.Add({ReadBuffer.data(), Length});
    if (Length > hostport::MaxReceivedFrame) {
        return true;
    }
    PtrOSFrameRecT Frame = EMACInstanceRec.InterfaceAllocFrameMemory(Length);
    if (Frame == NIL) {
        return true;
    }
    Frame->Length = Length;
    Frame->Index = 0;
    std::copy_n(ReadBuffer.data(), Length, Frame->Data);
    if constexpr (TraceBuild) {
        UART0SendString(BlockReceivedText);
        traceBlock(Frame->Data, static_cast<USHORT>(Frame->Length));
    }
    EMACInstanceRec.InterfaceProcessFrame(Frame);
    return true;
}

// Ticks first, so that a frame meets the tick count it would meet on the board; while ticks are
// still owed the pass serves what fell due and takes no frame.
bool CatchUpTicks()
{
    if (hostport::DeliverDueTicks()) {
        return true;
    }
    PassDidWork = true;
    return false;
}

void TapPoll()
{
    hostport::EndIfStopRequested();
    if (!CatchUpTicks() || Tap.Descriptor() < 0 || ReadOneFrame()) {
        return;
    }
    if (PassDidWork) {
        PassDidWork = false;
        return;
    }
    hostport::WaitForWork(true);
    if (CatchUpTicks()) {
        ReadOneFrame();
    }
}

ULONG TapSend(PtrOSFrameRecT Frame)
{
    if (Tap.Descriptor() < 0 || Frame->Length > EthMaxFrameSzie) {
        return SendFrame_DescrOvl;
    }
    PadToMinimumFrame(Frame);
    if (!Tap.Write({Frame->Data, Frame->Length})) {
        return SendFrame_DescrOvl;
    }
    PassDidWork = true;
    Capture.Add({Frame->Data, Frame->Length});
    if constexpr (TraceBuild) {
        UART0SendString(BlockSentText);
        traceBlock(Frame->Data, static_cast<USHORT>(Frame->Length));
    }
    return SendFrame_OK;
}

}  // namespace

// The TAP itself was attached at start-up, so that a missing device is reported before the
// firmware starts; here the record gets the driver's defaults, as the board's set-up gives them.
PtrEMACInstanceRecT InitPHYLayerInstance(const UCHAR* MACAddress, EtherSpeedMode)
{
    return FillInterfaceRecord(MACAddress, TapPoll, TapSend);
}

namespace hostport {

bool AttachTap(const std::string& Name, std::string& Error) { return Tap.Attach(Name, Error); }

void DetachTap() { Tap.Detach(); }

int TapDescriptor() { return Tap.Descriptor(); }

bool OpenCapture(const std::string& FileName, std::string& Error) { return Capture.Open(FileName, Error); }

void FlushCapture() { Capture.Flush(); }

void CloseCapture() { Capture.Close(); }

bool CaptureFailed() { return Capture.Failed(); }

}  // namespace hostport
