#include "emulator/imagefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "emulator/models/bus.h"
#include "port/hostlib/hexdigit.h"

namespace emu {

namespace {

bool EndsWith(const std::string& Text, std::string_view Tail)
{
    return Text.size() > Tail.size() && std::string_view(Text).substr(Text.size() - Tail.size()) == Tail;
}

std::string LineOf(std::size_t Number) { return "line " + std::to_string(Number) + ": "; }

int HexByte(std::string_view Text, std::size_t At)
{
    const int High = hostlib::HexDigitValue(Text[At]);
    const int Low = hostlib::HexDigitValue(Text[At + 1]);
    return High < 0 || Low < 0 ? -1 : 16 * High + Low;
}

void PutHex(std::string& Out, u32 Value, int Digits)
{
    static constexpr char Digit[] = "0123456789ABCDEF";
    for (int Shift = 4 * (Digits - 1); Shift >= 0; Shift -= 4) {
        Out += Digit[(Value >> Shift) & 0xF];
    }
}

void PutRecord(std::string& Out, std::uint8_t Type, u32 Address, const std::uint8_t* Data, std::size_t Count)
{
    std::uint8_t Sum = static_cast<std::uint8_t>(Count + (Address >> 8) + Address + Type);
    Out += ':';
    PutHex(Out, static_cast<u32>(Count), 2);
    PutHex(Out, Address & 0xFFFF, 4);
    PutHex(Out, Type, 2);
    for (std::size_t i = 0; i < Count; ++i) {
        PutHex(Out, Data[i], 2);
        Sum = static_cast<std::uint8_t>(Sum + Data[i]);
    }
    PutHex(Out, static_cast<std::uint8_t>(-Sum), 2);
    Out += "\r\n";
}

}  // namespace

std::optional<ImageForm> FormOf(const std::string& Path)
{
    if (EndsWith(Path, ".elf")) {
        return ImageForm::Elf;
    }
    if (EndsWith(Path, ".hex")) {
        return ImageForm::Hex;
    }
    if (EndsWith(Path, ".bin")) {
        return ImageForm::Bin;
    }
    return std::nullopt;
}

u32 FlashImage::End() const
{
    const auto Last = std::find(Stored.rbegin(), Stored.rend(), true);
    return static_cast<u32>(Stored.rend() - Last);
}

bool ParseHex(std::string_view Text, FlashImage& Image, std::string& Error)
{
    FlashImage Read;
    u32 Base = 0;
    bool Ended = false;
    std::size_t Number = 0;
    for (std::size_t At = 0; At < Text.size();) {
        const std::size_t Break = Text.find('\n', At);
        std::string_view Line = Text.substr(At, Break == std::string_view::npos ? std::string_view::npos : Break - At);
        At = Break == std::string_view::npos ? Text.size() : Break + 1;
        ++Number;
        if (Line.ends_with('\r')) {
            Line.remove_suffix(1);
        }
        if (Ended) {
            Error = LineOf(Number) + "something after the end of file record";
            return false;
        }
        if (Line.size() < 11 || Line[0] != ':' || Line.size() % 2 == 0) {
            Error = LineOf(Number) + "not an Intel HEX record";
            return false;
        }
        std::vector<std::uint8_t> Bytes;
        std::uint8_t Sum = 0;
        for (std::size_t i = 1; i < Line.size(); i += 2) {
            const int Byte = HexByte(Line, i);
            if (Byte < 0) {
                Error = LineOf(Number) + "not an Intel HEX record";
                return false;
            }
            Bytes.push_back(static_cast<std::uint8_t>(Byte));
            Sum = static_cast<std::uint8_t>(Sum + Byte);
        }
        const std::size_t Count = Bytes[0];
        if (Bytes.size() != Count + 5) {
            Error = LineOf(Number) + "its length byte says " + std::to_string(Count) + " data bytes, it holds " +
                    std::to_string(Bytes.size() - 5);
            return false;
        }
        if (Sum != 0) {
            Error = LineOf(Number) + "wrong checksum";
            return false;
        }
        const u32 Offset = u32{Bytes[1]} << 8 | Bytes[2];
        const std::uint8_t Type = Bytes[3];
        const std::uint8_t* Data = &Bytes[4];
        const auto Value = [&]() {
            u32 V = 0;
            for (std::size_t i = 0; i < Count; ++i) {
                V = V << 8 | Data[i];
            }
            return V;
        };
        const auto Sized = [&](std::size_t Wanted) {
            if (Count != Wanted) {
                Error = LineOf(Number) + "a record of type 0" + std::to_string(Type) + " holds " + std::to_string(Wanted) +
                        " bytes, not " + std::to_string(Count);
                return false;
            }
            return true;
        };
        switch (Type) {
        case 0x00: {
            if (Offset + Count > 0x10000) {
                Error = LineOf(Number) + "a data record crosses the end of its 64 KiB segment";
                return false;
            }
            const u32 Address = Base + Offset;
            if (Address > FlashSize || Count > FlashSize - Address) {
                Error = LineOf(Number) + "data at " + model::Hex(Address) + ", outside the 512 KiB flash";
                return false;
            }
            for (std::size_t i = 0; i < Count; ++i) {
                if (Read.Stored[Address + i]) {
                    Error = LineOf(Number) + "a second value for the byte at " + model::Hex(static_cast<u32>(Address + i));
                    return false;
                }
                Read.Stored[Address + i] = true;
                Read.Bytes[Address + i] = Data[i];
            }
            break;
        }
        case 0x01:
            if (!Sized(0)) {
                return false;
            }
            Ended = true;
            break;
        case 0x02:
        case 0x04:
            if (!Sized(2)) {
                return false;
            }
            Base = Type == 0x02 ? Value() << 4 : Value() << 16;
            break;
        case 0x03:
        case 0x05:
            if (!Sized(4)) {
                return false;
            }
            if (Read.Start) {
                Error = LineOf(Number) + "a second start address record";
                return false;
            }
            Read.Start = FlashImage::StartRecord{Type, Value()};
            break;
        default:
            Error = LineOf(Number) + "unknown record type " + std::to_string(Type);
            return false;
        }
    }
    if (!Ended) {
        Error = "no end of file record";
        return false;
    }
    if (Read.End() == 0) {
        Error = "no data for the flash";
        return false;
    }
    Image = std::move(Read);
    return true;
}

bool ParseBin(const std::vector<std::uint8_t>& File, FlashImage& Image, std::string& Error)
{
    if (File.empty()) {
        Error = "an empty file";
        return false;
    }
    if (File.size() > FlashSize) {
        Error = std::to_string(File.size()) + " bytes, more than the 512 KiB flash";
        return false;
    }
    FlashImage Read;
    std::copy(File.begin(), File.end(), Read.Bytes.begin());
    std::fill_n(Read.Stored.begin(), File.size(), true);
    Image = std::move(Read);
    return true;
}

FlashImage FromElf(const ElfImage& Elf)
{
    FlashImage Image;
    Image.Bytes = Elf.Flash();
    for (u32 At = 0; At < Elf.FlashUsed(); ++At) {
        Image.Stored[At] = Elf.Stores(At);
    }
    return Image;
}

std::string HexText(const FlashImage& Image)
{
    std::string Out;
    u32 Upper = 0;
    for (u32 At = 0; At < FlashSize;) {
        if (!Image.Stored[At]) {
            ++At;
            continue;
        }
        if (At >> 16 != Upper) {
            Upper = At >> 16;
            const std::uint8_t Segment[2] = {static_cast<std::uint8_t>(Upper >> 8), static_cast<std::uint8_t>(Upper)};
            PutRecord(Out, 0x04, 0, Segment, 2);
        }
        u32 Count = 0;
        while (Count < 16 && At + Count < FlashSize && Image.Stored[At + Count] && (At + Count) >> 16 == Upper) {
            ++Count;
        }
        PutRecord(Out, 0x00, At, &Image.Bytes[At], Count);
        At += Count;
    }
    if (Image.Start) {
        const u32 V = Image.Start->Value;
        const std::uint8_t Value[4] = {static_cast<std::uint8_t>(V >> 24), static_cast<std::uint8_t>(V >> 16),
                                       static_cast<std::uint8_t>(V >> 8), static_cast<std::uint8_t>(V)};
        PutRecord(Out, Image.Start->Type, 0, Value, 4);
    }
    PutRecord(Out, 0x01, 0, nullptr, 0);
    return Out;
}

std::vector<std::uint8_t> BinBytes(const FlashImage& Image)
{
    return std::vector<std::uint8_t>(Image.Bytes.begin(), Image.Bytes.begin() + Image.End());
}

bool ReadImageFile(const std::string& Path, std::vector<std::uint8_t>& File, std::string& Error)
{
    // Not blocking at the open: a FIFO is refused below like any other file that is no image.
    const int Fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
        Error = "cannot read image '" + Path + "': " + std::strerror(errno);
        return false;
    }
    struct stat Status {};
    File.clear();
    Error.clear();
    if (fstat(Fd, &Status) != 0 || !S_ISREG(Status.st_mode)) {
        Error = "'" + Path + "' is not a regular file";
    } else if (static_cast<std::uintmax_t>(Status.st_size) > ImageFileLimit) {
        Error = "'" + Path + "' is larger than 64 MiB: no image for a 512 KiB flash";
    } else {
        // Read to the end rather than trusting the size: some files tell 0 and give more, or
        // grow while being read.
        File.reserve(static_cast<std::size_t>(Status.st_size));
        std::uint8_t Chunk[65536];
        for (;;) {
            const ssize_t Got = read(Fd, Chunk, sizeof Chunk);
            if (Got < 0 && errno == EINTR) {
                continue;
            }
            if (Got < 0) {
                Error = "cannot read image '" + Path + "': " + std::strerror(errno);
                break;
            }
            if (Got == 0) {
                break;
            }
            File.insert(File.end(), Chunk, Chunk + Got);
            if (File.size() > ImageFileLimit) {
                Error = "'" + Path + "' is larger than 64 MiB: no image for a 512 KiB flash";
                break;
            }
        }
    }
    close(Fd);
    return Error.empty();
}

bool LoadImage(const std::string& Path, LoadedImage& Image, std::string& Error)
{
    const auto Form = FormOf(Path);
    if (!Form) {
        Error = "'" + Path + "': not an image by its name (.elf, .hex or .bin)";
        return false;
    }
    LoadedImage Read;
    Read.Form = *Form;
    if (!ReadImageFile(Path, Read.File, Error)) {
        return false;
    }
    bool Parsed = false;
    switch (*Form) {
    case ImageForm::Elf: {
        ElfImage Elf;
        Parsed = Elf.Parse(Read.File, Error);
        if (Parsed) {
            Read.Flash = FromElf(Elf);
            Read.Elf = std::move(Elf);
        }
        break;
    }
    case ImageForm::Hex:
        Parsed = ParseHex(std::string_view(reinterpret_cast<const char*>(Read.File.data()), Read.File.size()),
                          Read.Flash, Error);
        break;
    case ImageForm::Bin: Parsed = ParseBin(Read.File, Read.Flash, Error); break;
    }
    if (!Parsed) {
        Error = "'" + Path + "': " + Error;
        return false;
    }
    Image = std::move(Read);
    return true;
}

bool WriteFileAtomically(const std::string& Path, const std::vector<std::uint8_t>& Bytes, std::string& Error)
{
    const std::size_t Slash = Path.rfind('/');
    const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
    // A name of this process's own beside the file, created with the mode the umask leaves of
    // 0666 as any new file; one a killed run of the same process number left is replaced.
    const std::string Temporary = Path + ".new-" + std::to_string(getpid());
    unlink(Temporary.c_str());
    const int Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd < 0) {
        Error = "cannot write '" + Path + "': " + std::strerror(errno);
        return false;
    }
    bool Written = true;
    for (std::size_t At = 0; Written && At < Bytes.size();) {
        const ssize_t Put = write(Fd, Bytes.data() + At, Bytes.size() - At);
        if (Put < 0 && errno == EINTR) {
            continue;
        }
        Written = Put > 0;
        At += Written ? static_cast<std::size_t>(Put) : 0;
    }
    Written = Written && fsync(Fd) == 0;
    int Reason = errno;
    if (close(Fd) != 0 && Written) {
        Written = false;
        Reason = errno;
    }
    if (Written && rename(Temporary.c_str(), Path.c_str()) != 0) {
        Written = false;
        Reason = errno;
    }
    if (!Written) {
        Error = "cannot write '" + Path + "': " + std::strerror(Reason);
        unlink(Temporary.c_str());
        return false;
    }
    // The rename itself lasts once the folder is on the disk.
    if (const int Dir = open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); Dir >= 0) {
        fsync(Dir);
        close(Dir);
    }
    return true;
}

}  // namespace emu
