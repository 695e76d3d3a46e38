#include "emulator/imagetool.h"

#include <optional>

#include "emulator/imagefile.h"
#include "emulator/macaddress.h"
#include "emulator/models/bus.h"
#include "port/hostlib/commandline.h"

#ifndef EMULATOR_VERSION
#error "EMULATOR_VERSION must be defined by the build"
#endif

namespace emu {

namespace {

constexpr int Written = 0, Refused = 1, BadUsage = 2;

const char* const Usage =
    "Usage: lpc2378-image IN OUT --mac XX-XX-XX-XX-XX-XX [--elf FILE]\n"
    "Writes a copy of the firmware image IN to OUT with the board's Ethernet address set to the\n"
    "one given. IN and OUT are .elf, .hex (Intel HEX) or .bin (the flash from address 0) by their\n"
    "names, in any combination. For a .hex or .bin IN, the .elf it was made from tells where the\n"
    "address lives: the one of the same name beside it, or FILE.\n\n"
    "  --mac ADDRESS   the board's address, a unicast one other than all zeros\n"
    "  --elf FILE      the .elf of a .hex or .bin IN\n"
    "  --help          show this text\n"
    "  --version       show the version\n\n"
    "OUT is written whole or not at all. Exit status: 0 written, 1 refused, 2 bad usage.\n";

std::string MACText(const hostlib::MACAddress& MAC)
{
    std::string Text;
    for (const std::uint8_t Octet : MAC) {
        static constexpr char Digit[] = "0123456789ABCDEF";
        if (!Text.empty()) {
            Text += '-';
        }
        Text += Digit[Octet >> 4];
        Text += Digit[Octet & 0xF];
    }
    return Text;
}

u32 VectorSum(const FlashImage& Image)
{
    u32 Sum = 0;
    for (u32 At = 0; At < 32; At += 4) {
        Sum += u32{Image.Bytes[At]} | u32{Image.Bytes[At + 1]} << 8 | u32{Image.Bytes[At + 2]} << 16 |
               u32{Image.Bytes[At + 3]} << 24;
    }
    return Sum;
}

// The first flash address where a .hex or .bin image is not what the .elf programs, the
// address's own six bytes aside: a .bin may hold anything where the .elf leaves a gap (the
// linker's filler), a .hex nothing.
std::optional<u32> FirstDifference(const LoadedImage& In, const FlashImage& Elf, u32 Address)
{
    for (u32 At = 0; At < FlashSize; ++At) {
        const bool Ours = At >= Address && At < Address + 6;
        if (Elf.Stored[At]) {
            if (!In.Flash.Stored[At] || (!Ours && In.Flash.Bytes[At] != Elf.Bytes[At])) {
                return At;
            }
        } else if (In.Flash.Stored[At] && In.Form == ImageForm::Hex) {
            return At;
        }
    }
    return std::nullopt;
}

struct Request {
    std::string In;
    std::string Out;
    std::optional<hostlib::MACAddress> MAC;
    std::string Elf;
};

// Reads the command line; a status when the tool ends here (help, version, a refusal).
std::optional<int> ReadArguments(const std::vector<std::string_view>& Arguments, Request& R, std::string& Out,
                                 std::string& Err)
{
    hostlib::ArgumentReader Reader(Arguments);
    std::vector<std::string> Files;
    while (Reader.Next()) {
        const std::string_view Given = Reader.Given();
        switch (hostlib::HelpOrVersion(Given)) {
        case hostlib::Command::Help: Out = Usage; return Written;
        case hostlib::Command::Version: Out = std::string("lpc2378-image ") + EMULATOR_VERSION + "\n"; return Written;
        default: break;
        }
        if (!Given.starts_with("-")) {
            Files.emplace_back(Given);
            continue;
        }
        const std::string_view Option = Reader.Option();
        if (Option != "--mac" && Option != "--elf") {
            Err = Reader.UnknownOption();
            return BadUsage;
        }
        if (Option == "--mac" ? R.MAC.has_value() : !R.Elf.empty()) {
            Err = hostlib::GivenTwice(Option);
            return BadUsage;
        }
        std::string_view Value;
        if (!Reader.TakeValue(Value, Err)) {
            return BadUsage;
        }
        if (Option == "--elf") {
            R.Elf = std::string(Value);
            continue;
        }
        hostlib::MACAddress MAC{};
        if (!hostlib::ParseMACAddress(Value, "the board", MAC, Err)) {
            return BadUsage;
        }
        R.MAC = MAC;
    }
    if (Files.size() != 2) {
        Err = "give an image IN and the copy OUT to write (see --help)";
        return BadUsage;
    }
    if (!R.MAC) {
        Err = "no address given: --mac XX-XX-XX-XX-XX-XX (see --help)";
        return BadUsage;
    }
    R.In = Files[0];
    R.Out = Files[1];
    return std::nullopt;
}

// The bytes of OUT, read back as a programmer would and checked to program exactly Flash.
bool OutBytes(ImageForm Form, const FlashImage& Flash, const std::vector<std::uint8_t>& ElfFile, u32 Address,
              const hostlib::MACAddress& MAC, std::vector<std::uint8_t>& Bytes, std::string& Error)
{
    FlashImage Back;
    switch (Form) {
    case ImageForm::Hex: {
        const std::string Text = HexText(Flash);
        Bytes.assign(Text.begin(), Text.end());
        if (!ParseHex(Text, Back, Error)) {
            return false;
        }
        break;
    }
    case ImageForm::Bin:
        Bytes = BinBytes(Flash);
        if (!ParseBin(Bytes, Back, Error)) {
            return false;
        }
        break;
    case ImageForm::Elf: {
        ElfImage Elf;
        Bytes = ElfFile;
        const std::optional<std::size_t> At = Elf.Parse(Bytes, Error) ? Elf.FileOffset(Address, 6) : std::nullopt;
        if (!At) {
            Error = "the .elf does not store " + std::string(MACAddressSymbol);
            return false;
        }
        std::copy(MAC.begin(), MAC.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(*At));
        ElfImage Reread;
        if (!Reread.Parse(Bytes, Error)) {
            return false;
        }
        Back = FromElf(Reread);
        break;
    }
    }
    for (u32 At = 0; At < FlashSize; ++At) {
        if (Back.Stored[At] && Back.Bytes[At] != Flash.Bytes[At] && !(Form == ImageForm::Bin && !Flash.Stored[At])) {
            Error = "the copy would program " + model::Hex(At) + " otherwise than intended";
            return false;
        }
    }
    return true;
}

}  // namespace

int ImageTool(const std::vector<std::string_view>& Arguments, std::string& Out, std::string& Err)
{
    Request R;
    if (const auto Status = ReadArguments(Arguments, R, Out, Err)) {
        return *Status;
    }
    const auto OutForm = FormOf(R.Out);
    if (!OutForm) {
        Err = "'" + R.Out + "': not an image by its name (.elf, .hex or .bin)";
        return BadUsage;
    }
    LoadedImage In;
    if (!LoadImage(R.In, In, Err)) {
        return Refused;
    }
    if (In.Form == ImageForm::Elf && !R.Elf.empty()) {
        Err = "--elf is for a .hex or .bin image; '" + R.In + "' is its own .elf";
        return BadUsage;
    }
    // The symbols: the image's own, or those of the .elf it was made from.
    std::string ElfPath = R.In;
    std::vector<std::uint8_t> ElfFile = In.File;
    ElfImage Elf;
    if (In.Elf) {
        Elf = *In.Elf;
    } else {
        ElfPath = !R.Elf.empty() ? R.Elf : R.In.substr(0, R.In.size() - 4) + ".elf";
        if (!ReadImageFile(ElfPath, ElfFile, Err)) {
            Err += R.Elf.empty() ? " (give the .elf of '" + R.In + "' with --elf)" : "";
            return Refused;
        }
        if (!Elf.Parse(ElfFile, Err)) {
            Err = "'" + ElfPath + "': " + Err;
            return Refused;
        }
    }
    std::string Why;
    const auto Address = MACAddressLocation(Elf, Why);
    if (!Address) {
        Err = "'" + ElfPath + "': " + Why;
        return Refused;
    }
    if (!In.Elf) {
        if (const auto At = FirstDifference(In, FromElf(Elf), *Address)) {
            Err = "'" + R.In + "' is not the image of '" + ElfPath + "': they differ at " + model::Hex(*At);
            return Refused;
        }
    }
    if (const u32 Sum = VectorSum(In.Flash); Sum != 0) {
        Err = "'" + R.In + "': its eight vector words sum to " + model::Hex(Sum) +
              ", not 0; the chip's boot loader would not start it";
        return Refused;
    }
    FlashImage Flash = In.Flash;
    std::copy(R.MAC->begin(), R.MAC->end(), Flash.Bytes.begin() + *Address);
    std::vector<std::uint8_t> Bytes;
    if (!OutBytes(*OutForm, Flash, ElfFile, *Address, *R.MAC, Bytes, Err)) {
        Err = "'" + R.Out + "': " + Err;
        return Refused;
    }
    if (!WriteFileAtomically(R.Out, Bytes, Err)) {
        return Refused;
    }
    Out = R.Out + ": " + MACAddressSymbol + " = " + MACText(*R.MAC) + " (flash " + model::Hex(*Address) +
          "), vector words sum to 0\n";
    return Written;
}

}  // namespace emu
