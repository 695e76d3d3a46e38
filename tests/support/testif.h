// Test stand-ins for the three seams, so that tests drive the whole stack in one process:
// a test interface record (its poll delivers queued frames, its send captures the bytes),
// a console whose bytes a test reads back, and a tick the test steps by hand.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "net/ipservice.h"
#include "tests/support/frames.h"
#include "tests/support/pcap.h"

namespace testsupport {

// --- interface record -------------------------------------------------------------------
// The test build's InitPHYLayerInstance fills EMACInstanceRec with the MAC address given, a
// poll that hands at most one queued frame per call to InterfaceProcessFrame (in a buffer from
// InterfaceAllocFrameMemory, Length = frame size, Index = 0, exactly as the EMAC poll does) and a
// send that keeps the send contract of sys/seams.h as the EMAC driver does (a short frame padded
// in place to EthMinFrameSize), records Data[0..Length) and returns SendFrame_OK (or
// SendFrame_DescrOvl when told to).
void ResetInterface();                  // forget queued and captured frames
void InjectFrame(const Bytes& Frame);   // delivered by a later poll, in order
std::size_t PendingInjected();
std::vector<Bytes>& SentFrames();       // every frame sent, oldest first
Bytes TakeSent();                       // removes and returns the oldest sent frame (empty if none)
void FailSends(bool Fail);              // InterfaceSendFrame returns SendFrame_DescrOvl while set

// Every frame that crossed the interface while logging is on, in order, with the tick count at
// which it crossed: the evidence a failed test leaves. Off until asked for, so that long runs
// (the benchmark, the fuzzer) keep nothing.
void LogFrames(bool On);                // also forgets what was logged
const std::vector<LoggedFrameT>& FrameLog();

// --- console -----------------------------------------------------------------------------
// Every byte the firmware sends to the console, in order.
std::string TakeConsole();              // returns and clears
const std::string& ConsoleText();
void ClearConsole();                    // clears, keeping the storage for what comes next

// --- tick ----------------------------------------------------------------------------------
void StepTicks(ULONG Ticks);            // that many timer interrupts (IPTimerTick)

// --- main loop ---------------------------------------------------------------------------
// One pass of the main loop: SysTimerPool, then the IP layer's IPLayerPoolService entry,
// called with that same instance, exactly as the application's loops do.
void RunPass(PtrIPLayerInstanceRecT IPLayer);
void RunPasses(PtrIPLayerInstanceRecT IPLayer, unsigned Count);

// --- what is held ------------------------------------------------------------------------------
// Free frame-pool buffers and free timer slots. Each takes everything that is free and gives it
// back: the pool hands out the lowest free buffer and resets only its cursors, a timer slot once
// detached is ignored whatever it holds, so both are left as they were.
unsigned FreePoolBuffers();
unsigned FreeTimerSlots();

}  // namespace testsupport
