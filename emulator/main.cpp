// lpc2378-emu: the LPC2378 board emulator (see UsageText in options.cpp).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/bootpath.h"
#include "emulator/options.h"
#include "emulator/runner.h"
#include "port/hostlib/consoleoutput.h"

int main(int argc, char** argv)
{
    // Before anything is opened: a closed standard output must not become the capture file. A
    // console reader that goes away is the console's to report; the run goes on without it.
    hostlib::OpenClosedStandardDescriptors();
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string_view> Arguments(argv + 1, argv + argc);
    const emu::ParsedCommandLine Parsed = emu::ParseCommandLine(Arguments);
    switch (Parsed.What) {
    case emu::Command::Help: std::fputs(emu::UsageText("lpc2378-emu").c_str(), stdout); return EXIT_SUCCESS;
    case emu::Command::Version: std::printf("%s\n", emu::VersionText().c_str()); return EXIT_SUCCESS;
    case emu::Command::Fail: std::fprintf(stderr, "lpc2378-emu: %s\n", Parsed.Error.c_str()); return 2;
    case emu::Command::Run: break;
    }
    emu::ElfImage Image;
    emu::BoardFlash Flash;
    std::string Error;
    // A replay takes its image and its flash from the record.
    if (!Parsed.Options.ReplayFile.empty()) {
        try {
            return emu::ReplayBoard(Parsed.Options, Image);
        } catch (const std::exception& Failure) {
            std::fprintf(stderr, "lpc2378-emu: %s\n", Failure.what());
            return 1;
        }
    }
    if (!emu::PrepareFlash(Parsed.Options, Image, Flash, Error)) {
        std::fprintf(stderr, "lpc2378-emu: %s\n", Error.c_str());
        return 1;
    }
    try {
        return emu::BootBoard(Parsed.Options, Image, Flash);
    } catch (const std::exception& Failure) {
        std::fprintf(stderr, "lpc2378-emu: %s\n", Failure.what());
        return 1;
    }
}
