// The emulator's command line, in the host programs' style: the image, then options with a value
// as "--name value" or "--name=value"; a refusal is one line without the program name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

struct EmulatorOptions {
    std::string Image;
    std::string TapName;  // empty with Offline
    bool Offline = false;
    std::optional<std::array<std::uint8_t, 6>> MAC;
    std::string PcapFile;
    std::optional<std::uint16_t> GdbPort;
    bool FastConsole = false;
    bool Stats = false;
    bool Strict = false;
    bool IrqLate = false;
    std::optional<double> StopAfter;  // virtual seconds
};

enum class Command { Run, Help, Version, Fail };

struct ParsedCommandLine {
    Command What = Command::Run;
    EmulatorOptions Options;
    std::string Error;
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& Arguments);
std::string UsageText(std::string_view Program);
std::string VersionText();

}  // namespace emu
