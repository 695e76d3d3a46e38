/*
 * Turns the command line into options for a run, a request for help or version, or a refusal with
 * its message, and supplies the help and version texts. ParseCommandLine goes through the
 * arguments once, trying one group of options after another; an argument that a group accepts ends
 * its pass there. Conditions that depend on several options, such as an image being needed, are
 * tested only after the loop, so the order of the arguments does not matter to them. The usage
 * text is written by hand and has to be kept in step with the parser.
 */
#include "emulator/options.h"

#include <charconv>
#include <optional>

#include "port/hostlib/commandline.h"

#ifndef EMULATOR_VERSION
#error "EMULATOR_VERSION must be defined by the build"
#endif

namespace emu {

namespace {

// The numbers of the command line, all read alike: decimal digits, and for a fraction a point
// with digits on both sides; no sign, space, exponent or other base.
std::optional<double> Decimal(std::string_view Text, bool Fraction)
{
    // Without a point, Point is npos and substr(0, npos) gives the whole text, so Whole is then
    // the entire number and Part stays empty.
    const std::size_t Point = Text.find('.');
    const std::string_view Whole = Text.substr(0, Point);
    const std::string_view Part = Point == std::string_view::npos ? std::string_view() : Text.substr(Point + 1);
    const auto Digits = [](std::string_view Run) {
        return !Run.empty() && Run.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // With Fraction set, "12.5" splits into "12" and "5" and passes, while "12." and ".5" fail
    // because one side is empty. "1.2.3" fails as well, since Part is then "2.3" and holds a
    // point. Without Fraction, the point alone is enough to refuse.
    if (!Digits(Whole) || (Point != std::string_view::npos && (!Fraction || !Digits(Part)))) {
        return std::nullopt;
    }
    double Value = 0;
    // The text is known to be digits with at most one point, so from_chars reads it to its end and
    // only the error code needs a look, not the returned position.
    if (std::from_chars(Text.data(), Text.data() + Text.size(), Value, std::chars_format::fixed).ec != std::errc()) {
        return std::nullopt;  // beyond what a double holds
    }
    return Value;
}

}  // namespace

// The first mistake met ends the parse, so its message is the one reported even if others follow.
// A caller has to look at What before using Options, because a request for help or version returns
// with the options only partly filled and the final checks not done.
ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& Arguments)
{
    ParsedCommandLine Result;
    EmulatorOptions& O = Result.Options;
    const auto Fail = ParsedCommandLine::Refused;
    hostlib::ArgumentReader Reader(Arguments);
    while (Reader.Next()) {
        const std::string_view Given = Reader.Given();
        // Help or version counts as soon as it is reached: "--help --bogus" still gives the help,
        // while "--bogus --help" is refused at the first argument.
        Result.What = hostlib::HelpOrVersion(Given);
        if (Result.What != Command::Run) {
            return Result;
        }
        // Whatever does not start with a dash is the image, wherever it stands among the options.
        // Only one is allowed.
        if (!Given.starts_with("-")) {
            if (!O.Image.empty()) {
                return Fail("more than one image given ('" + O.Image + "', '" + std::string(Given) + "')");
            }
            O.Image = std::string(Given);
            continue;
        }
        const std::string_view Option = Reader.Option();
        std::string Error;
        // Options without a value. A new one has to be named here and also get its assignment
        // below; with only the assignment it would never be reached and would end as an unknown
        // option.
        const bool Flag = Option == "--offline" || Option == "--fast-console" || Option == "--stats" ||
                          Option == "--strict" || Option == "--irq-late" || Option == "--stop-on-exception" ||
                          Option == "--gpio-trace" || Option == "--realtime" || Option == "--exact" ||
                          Option == "--isp";
        if (Flag) {
            if (Reader.HasInlineValue()) {
                return Fail("option " + std::string(Option) + " takes no value");
            }
            // All ten assignments run for each flag, and the OR keeps those set by earlier
            // arguments. Giving a flag twice therefore changes nothing, unlike most options with a
            // value, which are refused the second time.
            O.Offline = O.Offline || Option == "--offline";
            O.FastConsole = O.FastConsole || Option == "--fast-console";
            O.Stats = O.Stats || Option == "--stats";
            O.Strict = O.Strict || Option == "--strict";
            O.IrqLate = O.IrqLate || Option == "--irq-late";
            O.StopOnException = O.StopOnException || Option == "--stop-on-exception";
            O.GpioTrace = O.GpioTrace || Option == "--gpio-trace";
            O.Realtime = O.Realtime || Option == "--realtime";
            O.Exact = O.Exact || Option == "--exact";
            O.Isp = O.Isp || Option == "--isp";
            continue;
        }
        if (Option == "--pin") {
            std::string_view Value;
            if (!Reader.TakeValue(Value, Error)) {
                return Fail(Error);
            }
            const auto Pin = ParsePinLevel(Value);
            if (!Pin) {
                return Fail("'" + std::string(Value) +
                            "' is not a pin level (P<port>.<bit>=0 or 1, port 0 to 4, bit 0 to 31)");
            }
            // A pin may appear once only, even with the same level, so Pins holds at most one
            // entry for each port and bit and no later entry can contradict an earlier one.
            for (const PinLevel& Earlier : O.Pins) {
                if (Earlier.Port == Pin->Port && Earlier.Bit == Pin->Bit) {
                    return Fail("pin P" + std::to_string(Pin->Port) + "." + std::to_string(Pin->Bit) + " given twice");
                }
            }
            O.Pins.push_back(*Pin);
            continue;
        }
        if (Option == "--flash" || Option == "--console") {
            std::string_view Value;
            if (!Reader.TakeValue(Value, Error)) {
                return Fail(Error);
            }
            if (Option == "--flash") {
                if (!O.FlashFile.empty()) {
                    return Fail(hostlib::GivenTwice(Option));
                }
                // An empty FlashFile means that the option was not given, both in the test for a
                // second --flash and in the checks after the loop, so an empty name cannot be
                // accepted as a value.
                if (Value.empty()) {
                    return Fail("--flash needs a file name");
                }
                O.FlashFile = std::string(Value);
            } else if (Value == "pty" || Value == "stdout") {
                // The last --console wins: "--console pty --console stdout" ends with ConsolePty
                // false.
                O.ConsolePty = Value == "pty";
            } else {
                return Fail("'" + std::string(Value) + "' is not a console (stdout or pty)");
            }
            continue;
        }
        // Options shared through hostlib are tried here and stored straight into O. Yes means the
        // option is dealt with, Refused has left its message in Error, and No lets the tests below
        // have it. The continue goes on with the outer while loop, whereas the break leaves only
        // the switch.
        switch (hostlib::TakeDeviceOption(Reader, "the board", O, Error)) {
        case hostlib::Taken::Yes: continue;
        case hostlib::Taken::Refused: return Fail(Error);
        case hostlib::Taken::No: break;
        }
        if (Option == "--record" || Option == "--replay") {
            // The reference picks the field to fill, so the test for a second use and the
            // assignment serve both options, each with its own file.
            std::string& File = Option == "--record" ? O.RecordFile : O.ReplayFile;
            std::string_view Value;
            if (!File.empty()) {
                return Fail(hostlib::GivenTwice(Option));
            }
            if (!Reader.TakeValue(Value, Error)) {
                return Fail(Error);
            }
            File = std::string(Value);
            continue;
        }
        // Past this test only --gdb, --stop-after and --profile remain. The code below relies on
        // that: its last branch takes --stop-after without naming it, so a further option with a
        // value needs its own branch there as well as a place in this list.
        if (Option != "--gdb" && Option != "--stop-after" && Option != "--profile") {
            return Fail(Reader.UnknownOption());
        }
        // Each option is tested against its own field, and before its value is taken, so a
        // repeated option is reported as such even when its second value is missing or malformed.
        if (Option == "--gdb" ? O.GdbPort.has_value()
                              : Option == "--profile" ? !O.ProfileFile.empty() : O.StopAfter.has_value()) {
            return Fail(hostlib::GivenTwice(Option));
        }
        std::string_view Value;
        if (!Reader.TakeValue(Value, Error)) {
            return Fail(Error);
        }
        if (Option == "--profile") {
            O.ProfileFile = std::string(Value);
        } else if (Option == "--gdb") {
            const auto Port = Decimal(Value, false);
            // The range is tested while the number is still a double, because the cast to 16 bits
            // cannot represent 65536 or more. "2345" passes; "0", "65536" and "2345.0" are
            // refused, the last by Decimal.
            if (!Port || *Port < 1 || *Port > 65535) {
                return Fail("'" + std::string(Value) + "' is not a TCP port (1 to 65535)");
            }
            O.GdbPort = static_cast<std::uint16_t>(*Port);
        } else {
            const auto Seconds = Decimal(Value, true);
            // Zero is refused and a fraction such as 0.5 is accepted. The upper limit of 1e7
            // seconds is itself allowed and comes to about 115 days of virtual time.
            if (!Seconds || !(*Seconds > 0) || *Seconds > 1e7) {
                return Fail("'" + std::string(Value) + "' is not a number of seconds");
            }
            O.StopAfter = *Seconds;
        }
    }
    // A replay returns from inside this block, before the image and network checks below, which it
    // could never pass: it may name neither an image, a TAP device nor --offline.
    if (!O.ReplayFile.empty()) {
        // The record holds the image, its --mac, the board's options and every input.
        const char* Excluded = !O.Image.empty()          ? "an image"
                               : !O.TapName.empty()      ? "--tap"
                               : O.Offline               ? "--offline"
                               : O.MAC.has_value()       ? "--mac"
                               : O.GdbPort.has_value()   ? "--gdb"
                               : O.StopAfter.has_value() ? "--stop-after"
                               : !O.RecordFile.empty()   ? "--record"
                               : !O.FlashFile.empty()    ? "--flash"
                               : O.Isp                   ? "--isp"
                               : O.ConsolePty            ? "--console pty"
                                                         : nullptr;
        if (Excluded != nullptr) {
            return Fail(std::string("--replay takes the image and the run from its record: ") + Excluded +
                        " is not taken with it");
        }
        return Result;
    }
    // Either source of code is enough: an image alone, a flash file alone, or both.
    if (O.Image.empty() && O.FlashFile.empty()) {
        return Fail("no image given: lpc2378-emu IMAGE.elf --tap NAME, or --flash FILE (see --help)");
    }
    // Together with the next test this demands exactly one of --tap and --offline, so that a board
    // never runs without a network merely because the option was forgotten.
    if (O.TapName.empty() && !O.Offline) {
        return Fail("no TAP device given: use --tap NAME, or --offline to run without a network (see --help)");
    }
    if (!O.TapName.empty() && O.Offline) {
        return Fail("--tap and --offline exclude each other");
    }
    return Result;
}

std::string UsageText(std::string_view Program)
{
    // The synopsis has two forms, a normal run and a replay, each starting with the program name
    // as the caller gives it.
    std::string Text = "Usage: " + std::string(Program) +
                       " [IMAGE] (--tap NAME | --offline) [--mac XX-XX-XX-XX-XX-XX] [--pcap FILE]\n"
                       "       [--gdb PORT] [--fast-console] [--stats] [--strict] [--irq-late]\n"
                       "       [--stop-on-exception] [--exact] [--stop-after SECONDS] [--profile FILE]\n"
                       "       [--pin Pn.b=0|1 ...] [--gpio-trace] [--record FILE] [--realtime]\n"
                       "       [--flash FILE] [--isp] [--console stdout|pty]\n"
                       "       " + std::string(Program) +
                       " --replay FILE [--pcap FILE] [--stats] [--realtime] [--fast-console|--strict|--irq-late]\n";
    // The compiler joins these pieces into one literal, so a row ends only where its own \n
    // stands. The limits and defaults quoted here are plain text and do not follow the parser when
    // it changes.
    Text +=
        "An emulated LPC2378 board running IMAGE (velmora or quistel as built: .elf, .hex or .bin) from\n"
        "reset: the boot loader's decision, an ARMv4T core at 48 MHz in virtual time held to wall time\n"
        "on a TAP device (an offline or replayed board runs as fast as it can), the chip's peripherals,\n"
        "the EMAC on the TAP device and UART0 on standard output. A flash without valid user code leaves\n"
        "the board in the boot loader's ISP mode on UART0. Reports go to standard error; Ctrl-C ends\n"
        "it, SIGUSR1 presses its reset button.\n\n"
        "  --tap NAME          the board's Ethernet on the existing TAP device NAME\n"
        "                      (create it first: ip tuntap add dev NAME mode tap; ip link set NAME up)\n"
        "  --offline           no network: the link is up, nothing arrives, frames sent go nowhere\n"
        "  --mac ADDRESS       program ADDRESS into the image's MachineMACAddr before reset\n"
        "  --pcap FILE         write every frame received and sent to FILE (pcap format)\n"
        "  --gdb PORT          serve the GDB remote protocol on 127.0.0.1:PORT; the board waits\n"
        "                      at reset until GDB continues it\n"
        "  --fast-console      UART0 sends every byte at once instead of at its baud rate\n"
        "  --stats             figures at exit: instructions, time, speed, stack depths, instructions\n"
        "                      from each received frame to its reply\n"
        "  --strict            raise a data abort at an access no model answers, instead of\n"
        "                      reporting it once and going on, and at an unaligned access (which\n"
        "                      the chip rotates or aligns and this core does not)\n"
        "  --irq-late          the core acts on the IRQ line one instruction after sampling it, so\n"
        "                      that an interrupt masked in between is still taken (the ARM7 race)\n"
        "  --stop-on-exception  stop at the first software interrupt, undefined instruction or abort\n"
        "                      instead of taking it through its vector\n"
        "  --exact             the per-instruction core: interrupts and cycle costs to the\n"
        "                      instruction, several times slower (to measure the block core against)\n"
        "  --stop-after SECONDS  end after SECONDS of virtual time\n"
        "  --profile FILE      write the instructions and cycles per function, source line and call\n"
        "                      to FILE at exit, in callgrind's format (callgrind_annotate, KCachegrind)\n"
        "  --pin Pn.b=LEVEL    hold GPIO input pin Pn.b at 0 or 1 for the whole run (repeatable;\n"
        "                      an input not given reads 1, as the pull-ups make it)\n"
        "  --gpio-trace        every change of an output pin on standard error: \"gpio SECONDS Pn.b LEVEL\"\n"
        "  --record FILE       write everything the run depends on to FILE: the image, the options,\n"
        "                      each frame received and debugger action with the instruction at which\n"
        "                      it came, a digest of each frame sent\n"
        "  --replay FILE       run the record FILE again, without TAP or debugger, and say where the\n"
        "                      run differs from it (a board option given adds to the recorded ones)\n"
        "  --realtime          hold an offline or replayed board to wall time as well\n"
        "  --flash FILE        the board's flash lives in FILE across runs (a new file: an erased chip);\n"
        "                      IMAGE, if given, is programmed into it first; without, the board boots\n"
        "                      what the flash holds\n"
        "  --isp               hold P2.10 low at reset (as --pin P2.10=0): the boot loader's ISP mode\n"
        "  --console pty       UART0 on a new pseudo-terminal, its path on standard error, for\n"
        "                      lpc21isp or a terminal program (default: stdout)\n"
        "  --help              show this text\n"
        "  --version           show the version\n\n"
        "Exit status: 0 when stopped, 1 on a start-up or device error, 2 on bad usage, 3 when the\n"
        "image takes an exception whose handler can never return (its vector, or the instruction the\n"
        "vector leads to, branches to itself), any exception with --stop-on-exception, or when it\n"
        "sets the EMAC's DMA to work outside the Ethernet RAM; a replay ends with its record's\n"
        "status, or 4 when the run differs from the record.\n";
    return Text;
}

// EMULATOR_VERSION has to be defined as a quoted string, since it is appended to a std::string; a
// bare 1.2 would not compile.
std::string VersionText() { return std::string("lpc2378-emu ") + EMULATOR_VERSION; }

}  // namespace emu
