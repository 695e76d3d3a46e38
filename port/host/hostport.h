// The host port's own operations, shared by its modules: the command line, the TAP device and
// its capture file, the monotonic-clock tick, the console flush and the idle wait. The firmware
// never calls these; it meets the port only through the seams (interface record, console
// operations, StartIPTimerHardware and the start-up hooks).
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "port/hostlib/commandline.h"
#include "sys/seams.h"
#include "util/types.h"

namespace hostport {

// --- command line (hostoptions) --------------------------------------------------------------
using MACAddressT = hostlib::MACAddress;
static_assert(std::tuple_size_v<MACAddressT> == EthMACAddressSize);

// --tap NAME (required), --mac ADDRESS, --pcap FILE.
using HostOptionsT = hostlib::DeviceOptions;

using CommandT = hostlib::Command;
using ParsedCommandLineT = hostlib::ParsedCommandLine<HostOptionsT>;

ParsedCommandLineT ParseCommandLine(const std::vector<std::string_view>& Arguments);
std::string UsageText(std::string_view Program);

// The image name and version, e.g. "velmora 1.0.0".
std::string_view ImageName();
std::string VersionText();

// --- TAP device and capture (hostnet) --------------------------------------------------------
// Attaches to an existing TAP device (IFF_TAP, no packet information). On failure returns false
// with a one-line reason in Error that says what to do.
bool AttachTap(const std::string& Name, std::string& Error);
void DetachTap();
int TapDescriptor();  // -1 when no TAP is attached

// Every frame read from and written to the TAP goes into FileName (libpcap, Ethernet).
bool OpenCapture(const std::string& FileName, std::string& Error);
void FlushCapture();
void CloseCapture();
// Whether a write of the capture failed (said on standard error; the capture then stopped).
bool CaptureFailed();

// Largest frame handed to the stack; a frame of more bytes does not fit a frame buffer.
inline constexpr ULONG MaxReceivedFrame = EthMaxFrameSzie;

// --- tick (hostclock) ------------------------------------------------------------------------
// Calls IPTimerTick once for every tick period that has elapsed since the last call (none before
// StartIPTimerHardware): ticks that fell due while the loop was busy arrive late, in order. It
// stops early after a tick at which a software timer or an IP time event fell due while later
// ticks are still owed, and then returns false: the pass must serve that first, the rest come
// at the next call. True once every due tick has been delivered.
bool DeliverDueTicks();
// Time until the next tick at which a software timer or an IP time event falls due (zero when a
// timer is due already); false while the tick is off. The idle wait sleeps this long.
bool TimeToNextDue(timespec& Remaining);

// --- console (hostconsole) -------------------------------------------------------------------
// Hands what the firmware printed to the console writer; never waits for the reader.
void FlushConsole();
// At the program's end: every byte printed goes out, as long as the reader takes them.
void EndConsole();

// --- idle wait and shutdown (hostloop) -------------------------------------------------------
// Blocks SIGINT, SIGTERM and SIGHUP and turns them into an event of the idle wait.
bool CatchStopSignals(std::string& Error);
// Ends the program if a stop signal has come. Every poll asks, so that a loop that never idles
// (frames arriving back to back, ticks always due) still stops on Ctrl-C.
void EndIfStopRequested();
// Flushes console and capture, then sleeps until the TAP is readable or has failed, something
// falls due (TimeToNextDue) or a stop signal came (which ends the program). WithTap false: wait
// for the stop signal only.
void WaitForWork(bool WithTap);
// Ends the program: console flushed, capture complete, TAP closed. A capture that could not
// be written makes a successful end a failure (status 1).
[[noreturn]] void Shutdown(int ExitCode);
// Ends the program as Shutdown does, after one line "PROGRAM: Message" on standard error.
[[noreturn]] void Fail(const std::string& Message, int ExitCode = 1);

}  // namespace hostport
