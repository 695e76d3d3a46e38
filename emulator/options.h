// The emulator's command line, in the host programs' style: the image, then options with a value
// as "--name value" or "--name=value"; a refusal is one line without the program name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/pins.h"
#include "port/hostlib/commandline.h"

namespace emu {

// The device options (TapName empty with Offline, MAC, PcapFile) and the board's own.
struct EmulatorOptions : hostlib::DeviceOptions {
    std::string Image;
    bool Offline = false;
    std::optional<std::uint16_t> GdbPort;
    bool FastConsole = false;
    bool Stats = false;
    bool Strict = false;
    bool IrqLate = false;
    bool StopOnException = false;
    bool Exact = false;
    std::optional<double> StopAfter;  // virtual seconds
    std::string ProfileFile;          // --profile: where the callgrind profile goes
    std::vector<PinLevel> Pins;       // --pin, each pin once
    bool GpioTrace = false;
    std::string RecordFile;  // --record: the run's record
    std::string ReplayFile;  // --replay: a record to run again, in place of the image and the TAP
    bool Realtime = false;   // an offline or replayed run held to wall time all the same
    std::string FlashFile;  // --flash: the board's flash kept in this file
    bool Isp = false;       // --isp: P2.10 held low at reset, the boot loader enters ISP
    bool ConsolePty = false;  // --console pty: UART0 on a pseudo-terminal
};

using hostlib::Command;
using ParsedCommandLine = hostlib::ParsedCommandLine<EmulatorOptions>;

ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& Arguments);
std::string UsageText(std::string_view Program);
std::string VersionText();

}  // namespace emu
