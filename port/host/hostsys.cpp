// Start-up hooks of the host programs: the command line, the TAP, the capture and the stop
// signals are set up in SysInit, the first call of main, so that bad input is reported before
// the firmware greets; HaltLoop ends the program instead of spinning for ever.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "port/host/hostport.h"
#include "port/hostlib/consoleoutput.h"
#include "sys/seams.h"

namespace {

int ArgumentCount = 0;
char** ArgumentValues = nullptr;

// main is the firmware's own, the same on every build, and takes no arguments. glibc calls the
// functions of .init_array with (argc, argv, envp) before main, which is how the host port gets
// the command line without a main of its own.
void CaptureCommandLine(int Count, char** Values, char**)
{
    ArgumentCount = Count;
    ArgumentValues = Values;
}

[[gnu::section(".init_array"), gnu::used]] void (*const CaptureCommandLineEntry)(int, char**, char**) =
    CaptureCommandLine;

std::string ProgramName()
{
    if (ArgumentCount > 0 && ArgumentValues[0] != nullptr) {
        const std::string_view Path = ArgumentValues[0];
        const auto Slash = Path.rfind('/');
        return std::string(Slash == std::string_view::npos ? Path : Path.substr(Slash + 1));
    }
    return std::string(hostport::ImageName());
}

[[noreturn]] void FailStart(const std::string& Message, int ExitCode)
{
    std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), Message.c_str());
    std::exit(ExitCode);
}

}  // namespace

void SysInit()
{
    // Before anything is opened: a closed standard output must not become the TAP.
    hostlib::OpenClosedStandardDescriptors();
    std::vector<std::string_view> Arguments;
    for (int i = 1; i < ArgumentCount; ++i) {
        Arguments.emplace_back(ArgumentValues[i]);
    }
    const hostport::ParsedCommandLineT Parsed = hostport::ParseCommandLine(Arguments);
    switch (Parsed.What) {
    case hostport::CommandT::Help:
        std::fputs(hostport::UsageText(ProgramName()).c_str(), stdout);
        std::exit(EXIT_SUCCESS);
    case hostport::CommandT::Version:
        std::printf("%s\n", hostport::VersionText().c_str());
        std::exit(EXIT_SUCCESS);
    case hostport::CommandT::Fail:
        FailStart(Parsed.Error, 2);
    case hostport::CommandT::Run:
        break;
    }

    if (const auto& MAC = Parsed.Options.MAC) {
        std::copy(MAC->begin(), MAC->end(), MachineMACAddr);
    }
    std::string Error;
    if (!hostport::AttachTap(Parsed.Options.TapName, Error)) {
        FailStart(Error, 1);
    }
    if (!Parsed.Options.PcapFile.empty() && !hostport::OpenCapture(Parsed.Options.PcapFile, Error)) {
        FailStart(Error, 1);
    }
    if (!hostport::CatchStopSignals(Error)) {
        FailStart(Error, 1);
    }
}

// No Timer1 on the host: its counter has no reader. The console buffers are set up as on the board.
void HardwareInit() { UART0InitEnvir(); }

// A halted device serves nothing; the program stays until it is told to stop.
void HaltLoop()
{
    for (;;) {
        hostport::WaitForWork(false);
    }
}
