/*
 * Turns a run into a chunked byte stream and back, and writes that stream to disk. The Encode
 * functions build a payload from little-endian fields and pass it to Chunk, which adds the head
 * and checksum; RecordWriter appends the results to its file. DecodeRecord walks the same layout
 * in a single pass: header, four start chunks in fixed order, events, then one end chunk with
 * nothing after it. Encoder and decoder share no layout description beyond a few sizes, so a field
 * changed on one side has to change on the other.
 */
#include "emulator/record.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace emu {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t ChunkHead = 8;  // kind, three zero bytes, payload length
constexpr std::size_t ChunkTail = 4;  // CRC-32 of head and payload
constexpr std::uint32_t ChunkLimit = 1U << 20;  // the flash (512 KiB) and its name fit with room
constexpr std::size_t EventHead = 16;           // instructions, cycles

// Entry i is what remains of byte i after eight reflected (low bit first) division steps. For i =
// 128, seven plain shifts bring the set bit down to 1 and the eighth step yields 0xEDB88320.
std::array<std::uint32_t, 256> CrcTable()
{
    std::array<std::uint32_t, 256> Table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t C = i;
        for (int k = 0; k < 8; ++k) {
            C = (C & 1) != 0 ? 0xEDB88320U ^ (C >> 1) : C >> 1;
        }
        Table[i] = C;
    }
    return Table;
}

std::uint32_t Crc32(std::span<const std::uint8_t> Data)
{
    static const std::array<std::uint32_t, 256> Table = CrcTable();
    // Starting from all ones makes leading zero bytes affect the sum; from zero they would leave
    // it unchanged.
    std::uint32_t C = 0xFFFFFFFFU;
    for (const std::uint8_t Byte : Data) {
        C = Table[(C ^ Byte) & 0xFF] ^ (C >> 8);
    }
    return C ^ 0xFFFFFFFFU;
}

// Low byte first whatever the host's byte order: 0x12345678 goes out as 78 56 34 12.
void Put32(Bytes& Out, std::uint32_t Value)
{
    for (int i = 0; i < 4; ++i) {
        Out.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
    }
}

void Put64(Bytes& Out, std::uint64_t Value)
{
    Put32(Out, static_cast<std::uint32_t>(Value));
    Put32(Out, static_cast<std::uint32_t>(Value >> 32));
}

// Has no bounds check of its own: the caller must know that At + 4 bytes exist.
std::uint32_t Get32(std::span<const std::uint8_t> In, std::size_t At)
{
    std::uint32_t Value = 0;
    for (int i = 3; i >= 0; --i) {
        Value = Value << 8 | In[At + static_cast<std::size_t>(i)];
    }
    return Value;
}

std::uint64_t Get64(std::span<const std::uint8_t> In, std::size_t At)
{
    // The upper half is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    return std::uint64_t{Get32(In, At)} | std::uint64_t{Get32(In, At + 4)} << 32;
}

Bytes Chunk(RecordKind Kind, const Bytes& Payload)
{
    Bytes Out{static_cast<std::uint8_t>(Kind), 0, 0, 0};
    Put32(Out, static_cast<std::uint32_t>(Payload.size()));
    Out.insert(Out.end(), Payload.begin(), Payload.end());
    // The sum is computed before Put32 appends to Out, so it covers head and payload but not
    // itself.
    Put32(Out, Crc32(Out));
    return Out;
}

// Accepts 16, 17 and 32 to 37. An event kind numbered outside these has to be added here, or the
// decoder refuses it as unknown.
bool IsEvent(std::uint8_t Kind)
{
    return Kind == static_cast<std::uint8_t>(RecordKind::FrameIn) ||
           Kind == static_cast<std::uint8_t>(RecordKind::FrameOut) ||
           (Kind >= static_cast<std::uint8_t>(RecordKind::Halt) &&
            Kind <= static_cast<std::uint8_t>(RecordKind::MemoryRead));
}

// The fixed part of each event's payload after its instruction count and cycle.
std::size_t EventFixed(RecordKind Kind)
{
    switch (Kind) {
    // Must match what EncodeEvent writes: here a 4-byte length and an 8-byte digest.
    case RecordKind::FrameOut: return 12;
    case RecordKind::MemoryWrite: return 4;
    case RecordKind::RegisterWrite:
    case RecordKind::MemoryRead: return 8;
    default: return 0;
    }
}

// These kinds end in data of variable size. Its length is not stored: it is whatever the payload
// holds after the fixed part.
bool HasData(RecordKind Kind) { return Kind == RecordKind::FrameIn || Kind == RecordKind::MemoryWrite; }

// 8 + 8 + 4 + 4 + 8 + 8 + 8, the fields in the order EncodeEnd puts them.
constexpr std::size_t EndSize = 48;

// The options as "name=value" lines, each name once.
bool ParseOptions(std::span<const std::uint8_t> Text, RecordStart& Start)
{
    std::string Line;
    for (const std::uint8_t Byte : Text) {
        if (Byte != '\n') {
            Line.push_back(static_cast<char>(Byte));
            continue;
        }
        // The first '=' separates, so a value may hold more of them: "pin=P1.2=1" gives the name
        // "pin" and the value "P1.2=1". Repeated names are kept in order, as the runner writes one
        // "pin" line for each pin.
        const std::size_t Equals = Line.find('=');
        if (Equals == std::string::npos || Equals == 0) {
            return false;
        }
        Start.Options.emplace_back(Line.substr(0, Equals), Line.substr(Equals + 1));
        Line.clear();
    }
    // Text left over means the last line lacks its newline; an empty payload is valid and gives no
    // options.
    return Line.empty();
}

}  // namespace

std::uint64_t Digest(std::span<const std::uint8_t> Data, std::uint64_t From)
{
    for (const std::uint8_t Byte : Data) {
        // The product wraps modulo 2^64. As the state is just this number, digesting pieces in
        // turn, each from the previous result, equals digesting them joined.
        From = (From ^ Byte) * 0x100000001B3ULL;
    }
    return From;
}

std::vector<std::uint8_t> EncodeStart(const RecordStart& Start)
{
    // RecordMagic is a char array without a terminating zero, so sizeof gives exactly 8; with the
    // two words below the header comes to RecordHeaderSize.
    Bytes Out(RecordMagic, RecordMagic + sizeof RecordMagic);
    Put32(Out, RecordVersion);
    Put32(Out, 0);
    Bytes Image;
    // Only the name carries a length; the flash is the rest of the payload.
    Put32(Image, static_cast<std::uint32_t>(Start.ImageName.size()));
    Image.insert(Image.end(), Start.ImageName.begin(), Start.ImageName.end());
    Image.insert(Image.end(), Start.Flash.begin(), Start.Flash.end());
    std::string Text;
    for (const auto& [Name, Value] : Start.Options) {
        Text += Name + "=" + Value + "\n";
    }
    Bytes Time;
    Put64(Time, Start.TimeOfDayNs);
    // The order is part of the format: the decoder expects kinds 1 to 4 in sequence.
    for (const Bytes& Part : {Chunk(RecordKind::Image, Image), Chunk(RecordKind::Ram, Start.Ram),
                              Chunk(RecordKind::Options, Bytes(Text.begin(), Text.end())),
                              Chunk(RecordKind::Start, Time)}) {
        Out.insert(Out.end(), Part.begin(), Part.end());
    }
    return Out;
}

// Only the fields that the kind uses are written; others set in Event are dropped and come back as
// their defaults.
std::vector<std::uint8_t> EncodeEvent(const RecordEvent& Event)
{
    Bytes Payload;
    Put64(Payload, Event.Instructions);
    Put64(Payload, Event.Cycles);
    switch (Event.Kind) {
    case RecordKind::FrameOut:
        Put32(Payload, Event.Value);
        Put64(Payload, Event.Digest);
        break;
    case RecordKind::MemoryWrite: Put32(Payload, Event.Address); break;
    case RecordKind::RegisterWrite:
    case RecordKind::MemoryRead:
        Put32(Payload, Event.Address);
        Put32(Payload, Event.Value);
        break;
    default: break;
    }
    if (HasData(Event.Kind)) {
        Payload.insert(Payload.end(), Event.Bytes.begin(), Event.Bytes.end());
    }
    return Chunk(Event.Kind, Payload);
}

std::vector<std::uint8_t> EncodeEnd(const RecordEnd& End)
{
    Bytes Payload;
    Put64(Payload, End.Instructions);
    Put64(Payload, End.Cycles);
    Put32(Payload, End.Status);
    Put32(Payload, End.Exception ? 1 : 0);
    Put64(Payload, End.ConsoleBytes);
    Put64(Payload, End.ConsoleDigest);
    Put64(Payload, End.FramesSent);
    return Chunk(RecordKind::End, Payload);
}

bool DecodeRecord(std::span<const std::uint8_t> In, RunRecord& Record, std::string& Error)
{
    // Clears what an earlier decode left. After a failure Record may hold the chunks read up to
    // that point.
    Record = RunRecord{};
    if (In.size() < sizeof RecordMagic || std::memcmp(In.data(), RecordMagic, sizeof RecordMagic) != 0) {
        Error = "not a run record of this emulator";
        return false;
    }
    if (In.size() < RecordHeaderSize) {
        Error = "truncated in its header";
        return false;
    }
    if (const std::uint32_t Version = Get32(In, 8); Version != RecordVersion) {
        Error = "a run record of version " + std::to_string(Version) + ", this emulator reads version " +
                std::to_string(RecordVersion);
        return false;
    }
    std::size_t At = RecordHeaderSize;
    std::size_t StartChunks = 0;  // of Image, Ram, Options, Start, in order
    bool Ended = false;
    while (At < In.size()) {
        const std::string Where = " at byte " + std::to_string(At);
        if (Ended) {
            Error = "bytes after the end of the run" + Where;
            return false;
        }
        if (In.size() - At < ChunkHead) {
            Error = "truncated" + Where;
            return false;
        }
        const std::uint8_t Kind = In[At];
        const std::uint32_t Length = Get32(In, At + 4);
        // Checked ahead of the size left, so an absurd length is reported as corruption, not as
        // truncation.
        if (In[At + 1] != 0 || In[At + 2] != 0 || In[At + 3] != 0 || Length > ChunkLimit) {
            Error = "corrupt chunk" + Where;
            return false;
        }
        if (In.size() - At - ChunkHead < std::size_t{Length} + ChunkTail) {
            Error = "truncated" + Where;
            return false;
        }
        const auto Whole = In.subspan(At, ChunkHead + Length);
        // Verified before any payload field is interpreted.
        if (Crc32(Whole) != Get32(In, At + ChunkHead + Length)) {
            Error = "corrupt chunk (its checksum fails)" + Where;
            return false;
        }
        const auto P = In.subspan(At + ChunkHead, Length);
        // Moved on before the payload is decoded so that each continue below reaches the next
        // chunk; Where still names this chunk's first byte.
        At += ChunkHead + Length + ChunkTail;
        const auto Refuse = [&](const std::string& Why) {
            Error = Why + Where;
            return false;
        };
        if (StartChunks < 4) {
            // StartChunks counts those already read, so with image and RAM done it is 2 and only
            // kind 3 (Options) fits.
            if (Kind != StartChunks + 1) {
                return Refuse("chunk " + std::to_string(Kind) + " out of place in the start of the run");
            }
            ++StartChunks;
            RecordStart& S = Record.Start;
            switch (static_cast<RecordKind>(Kind)) {
            case RecordKind::Image: {
                // The size test comes first: it keeps Get32 within the payload and the subtraction
                // from wrapping.
                if (P.size() < 4 || P.size() - 4 < Get32(P, 0)) {
                    return Refuse("corrupt image chunk");
                }
                const std::uint32_t NameLength = Get32(P, 0);
                S.ImageName.assign(P.begin() + 4, P.begin() + 4 + NameLength);
                S.Flash.assign(P.begin() + 4 + NameLength, P.end());
                break;
            }
            case RecordKind::Ram: S.Ram.assign(P.begin(), P.end()); break;
            case RecordKind::Options:
                if (!ParseOptions(P, S)) {
                    return Refuse("corrupt options chunk");
                }
                break;
            // Only Start can arrive here, as the sequence check let through nothing but kinds 1 to
            // 4.
            default:
                if (P.size() != 8) {
                    return Refuse("corrupt start chunk");
                }
                S.TimeOfDayNs = Get64(P, 0);
                break;
            }
            continue;
        }
        if (Kind == static_cast<std::uint8_t>(RecordKind::End)) {
            if (P.size() != EndSize) {
                return Refuse("corrupt end chunk");
            }
            RecordEnd& E = Record.End;
            // Filled by position, so this follows the member order of RecordEnd as well as the
            // byte offsets.
            E = {Get64(P, 0), Get64(P, 8), Get32(P, 16), Get32(P, 20) != 0, Get64(P, 24), Get64(P, 32), Get64(P, 40)};
            Ended = true;
            continue;
        }
        if (!IsEvent(Kind)) {
            return Refuse("unknown chunk kind " + std::to_string(Kind));
        }
        RecordEvent E;
        E.Kind = static_cast<RecordKind>(Kind);
        const std::size_t Fixed = EventHead + EventFixed(E.Kind);
        // Kinds with data need at least the fixed part, others exactly that: a MemoryRead is 16 +
        // 8 = 24 bytes, a MemoryWrite 20 or more.
        if (P.size() < Fixed || (!HasData(E.Kind) && P.size() != Fixed)) {
            return Refuse("corrupt event");
        }
        E.Instructions = Get64(P, 0);
        E.Cycles = Get64(P, 8);
        // Equal counts are allowed, since several inputs can be applied between two instructions.
        if (!Record.Events.empty() && E.Instructions < Record.Events.back().Instructions) {
            return Refuse("an event before the one ahead of it");
        }
        switch (E.Kind) {
        case RecordKind::FrameOut:
            E.Value = Get32(P, 16);
            E.Digest = Get64(P, 20);
            break;
        case RecordKind::MemoryWrite: E.Address = Get32(P, 16); break;
        case RecordKind::RegisterWrite:
        case RecordKind::MemoryRead:
            E.Address = Get32(P, 16);
            E.Value = Get32(P, 20);
            break;
        default: break;
        }
        // Leaves Bytes empty for kinds without data, whose payload ends at Fixed.
        E.Bytes.assign(P.begin() + static_cast<std::ptrdiff_t>(Fixed), P.end());
        Record.Events.push_back(std::move(E));
    }
    if (!Ended) {
        Error = StartChunks < 4 ? "truncated in the start of the run" : "truncated: the run's end is missing";
        return false;
    }
    return true;
}

bool ReadRecordFile(const std::string& Path, RunRecord& Record, std::string& Error)
{
    std::ifstream File(Path, std::ios::binary);
    if (!File) {
        Error = "cannot open run record '" + Path + "': " + std::strerror(errno);
        return false;
    }
    const Bytes In((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    if (!DecodeRecord(In, Record, Error)) {
        Error = "'" + Path + "' is refused: " + Error;
        return false;
    }
    return true;
}

bool RecordWriter::Open(const std::string& FileName, std::string& Error)
{
    // Finishes a record still open, before its handle is overwritten.
    Close();
    File = std::fopen(FileName.c_str(), "wb");
    if (File == nullptr) {
        Error = "cannot create run record '" + FileName + "': " + std::strerror(errno);
        return false;
    }
    Path = FileName;
    WriteFailed = false;
    FirstError.clear();
    return true;
}

void RecordWriter::Add(const std::vector<std::uint8_t>& Chunk)
{
    // After the first failure later chunks are dropped, which keeps the first error's text and
    // avoids writing on after a gap.
    if (File == nullptr || WriteFailed) {
        return;
    }
    if (std::fwrite(Chunk.data(), 1, Chunk.size(), File) != Chunk.size()) {
        WriteFailed = true;
        FirstError = "cannot write run record '" + Path + "': " + std::strerror(errno);
    }
}

// Add may only fill the stdio buffer, so a full disk can first show up here.
void RecordWriter::Flush()
{
    if (File != nullptr && !WriteFailed && std::fflush(File) != 0) {
        WriteFailed = true;
        FirstError = "cannot write run record '" + Path + "': " + std::strerror(errno);
    }
}

void RecordWriter::Close()
{
    if (File == nullptr) {
        return;
    }
    // Flushing first lets a failed write be reported before fclose gives up the handle.
    // WriteFailed and FirstError outlive the close, so the runner can ask for them afterwards.
    Flush();
    if (std::fclose(File) != 0 && !WriteFailed) {
        WriteFailed = true;
        FirstError = "cannot write run record '" + Path + "': " + std::strerror(errno);
    }
    // fclose ends the stream even when it fails, so the pointer must not be used again; a second
    // Close, such as the destructor's, then does nothing.
    File = nullptr;
}

}  // namespace emu
