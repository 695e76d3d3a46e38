// The boot loader's ISP engine and the Intel HEX reader on whatever arrives on the line or in a
// file. Every input is a host's byte stream after a good synchronisation (a Go starts over from
// reset) and, when it starts with ':', a .hex file. Beyond surviving it under the sanitizers, the boot loader
// must never write its own 8 KiB of flash or its own RAM, and must answer each byte with a
// bounded number of bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/imagefile.h"
#include "emulator/models/isp.h"

namespace {

namespace isp = model::isp;

constexpr std::uint8_t BootBlock = 0xA5, LoaderRam = 0x3C;
// The longest answer to one byte: a block of 20 read lines and its checksum, and the echo.
constexpr std::size_t AnswerLimit = 20 * 63 + 16;

bool Untouched(const std::vector<std::uint8_t>& Bytes, std::size_t From, std::size_t To, std::uint8_t Value)
{
    for (std::size_t At = From; At < To; ++At) {
        if (Bytes[At] != Value) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    static std::vector<std::uint8_t> Flash(isp::FlashSize);
    static std::vector<std::uint8_t> Ram(isp::RamSize);
    std::fill(Flash.begin(), Flash.begin() + isp::UserFlashSize, std::uint8_t{0xFF});
    std::fill(Flash.begin() + isp::UserFlashSize, Flash.end(), BootBlock);
    std::fill(Ram.begin(), Ram.end(), std::uint8_t{0});
    std::fill(Ram.begin() + 0x120, Ram.begin() + 0x200, LoaderRam);
    std::fill(Ram.end() - 288, Ram.end(), LoaderRam);

    model::IspEngine Engine(isp::FlashBytes(Flash.data(), Flash.size()), isp::RamBytes(Ram.data(), Ram.size()));
    const std::string_view Sync = "?Synchronized\r\n12000\r\n";
    Engine.Receive(Sync);
    for (std::size_t i = 0; i < Size; ++i) {
        Engine.Output.clear();
        Engine.Receive(Data[i]);
        if (Engine.Output.size() > AnswerLimit) {
            std::abort();
        }
        if (Engine.Started) {
            Engine.Reset();
            Engine.Receive(Sync);
        }
    }
    if (!Untouched(Flash, isp::UserFlashSize, isp::FlashSize, BootBlock) ||
        !Untouched(Ram, 0x120, 0x200, LoaderRam) || !Untouched(Ram, isp::RamSize - 288, isp::RamSize, LoaderRam)) {
        std::abort();
    }

    // A file that starts as a record does; the others stop at the first line at once, and
    // would only cost the reader's 512 KiB image each.
    if (Size > 0 && Data[0] == ':') {
        emu::FlashImage Image;
        std::string Error;
        emu::ParseHex(std::string_view(reinterpret_cast<const char*>(Data), Size), Image, Error);
    }
    return 0;
}
