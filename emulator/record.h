// The record of a run (--record) and its reading (--replay): everything the machine's course
// depends on, in a versioned binary file. The machine is deterministic: given the same flash, the
// same RAM at reset, the same board options and the same inputs at the same instruction counts,
// it executes the same instructions and sends the same frames at the same cycles. So a record
// holds the start (image, RAM, options, time of day), every input from outside with the
// instruction count and cycle at which it was applied, a digest of every frame the board sent
// (for the replay to compare), and the end. The layout is described in emulator/README.md.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace emu {

inline constexpr char RecordMagic[8] = {'L', 'P', 'C', 'E', 'M', 'R', 'U', 'N'};
inline constexpr std::uint32_t RecordVersion = 1;
inline constexpr std::size_t RecordHeaderSize = 16;  // magic, version, reserved word

// The kinds of chunk. The start comes first, once each, in this order; then events; End last.
enum class RecordKind : std::uint8_t {
    Image = 1,    // the image's name, and the flash as programmed (after --mac)
    Ram = 2,      // the local RAM at reset (the stack paint of --stats included)
    Options = 3,  // the board's options as "name=value" lines
    Start = 4,    // the time of day at reset, for the capture's stamps
    FrameIn = 16,        // a frame handed to the MAC's wire
    FrameOut = 17,       // a frame the board sent: its length and digest
    Halt = 32,           // the debugger halted the board
    Resume = 33,         // the board runs again
    Step = 34,           // the debugger stepped one instruction
    MemoryWrite = 35,    // the debugger wrote memory
    RegisterWrite = 36,  // the debugger wrote a register (16: the CPSR)
    MemoryRead = 37,     // the debugger read memory (a peripheral's read has side effects)
    End = 48,            // the run ended
};

struct RecordStart {
    std::string ImageName;
    std::vector<std::uint8_t> Flash;  // up to its last byte that is not erased (0xFF)
    std::vector<std::uint8_t> Ram;
    std::vector<std::pair<std::string, std::string>> Options;
    std::uint64_t TimeOfDayNs = 0;
};

// One event at a point of the machine's course. Address and Value by kind: MemoryWrite and
// MemoryRead the address (and for a read Value the size), RegisterWrite the number and value,
// FrameOut Value the length and Digest the frame's digest; Bytes the frame or the data written.
struct RecordEvent {
    RecordKind Kind = RecordKind::Halt;
    std::uint64_t Instructions = 0;
    std::uint64_t Cycles = 0;
    std::uint32_t Address = 0;
    std::uint32_t Value = 0;
    std::uint64_t Digest = 0;
    std::vector<std::uint8_t> Bytes;
    bool operator==(const RecordEvent&) const = default;
};

struct RecordEnd {
    std::uint64_t Instructions = 0;
    std::uint64_t Cycles = 0;
    std::uint32_t Status = 0;     // the run's exit status
    bool Exception = false;       // the board stopped at an exception
    std::uint64_t ConsoleBytes = 0;
    std::uint64_t ConsoleDigest = 0;
    std::uint64_t FramesSent = 0;
    bool operator==(const RecordEnd&) const = default;
};

struct RunRecord {
    RecordStart Start;
    std::vector<RecordEvent> Events;
    RecordEnd End;
};

// FNV-1a over 64 bits: the digest of a frame sent and of the console's bytes, continued from
// Digest (start with DigestStart).
inline constexpr std::uint64_t DigestStart = 0xCBF29CE484222325ULL;
std::uint64_t Digest(std::span<const std::uint8_t> Bytes, std::uint64_t From = DigestStart);

// The file's parts as bytes: the header with the start chunks, an event chunk, the end chunk.
std::vector<std::uint8_t> EncodeStart(const RecordStart& Start);
std::vector<std::uint8_t> EncodeEvent(const RecordEvent& Event);
std::vector<std::uint8_t> EncodeEnd(const RecordEnd& End);

// A whole record from its bytes; false with a one-line reason (not a record, another version,
// truncated, a chunk whose checksum fails, a chunk out of place).
bool DecodeRecord(std::span<const std::uint8_t> Bytes, RunRecord& Record, std::string& Error);
bool ReadRecordFile(const std::string& Path, RunRecord& Record, std::string& Error);

// Writes a record as the run goes: buffered, out at Flush and Close. A write that fails is said
// once (through Failed and the error), the run goes on without its record.
class RecordWriter {
public:
    RecordWriter() = default;
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;
    ~RecordWriter() { Close(); }

    bool Open(const std::string& Path, std::string& Error);
    bool IsOpen() const { return File != nullptr; }
    void Add(const std::vector<std::uint8_t>& Chunk);
    void Flush();
    void Close();
    bool Failed() const { return WriteFailed; }
    const std::string& Error() const { return FirstError; }

private:
    std::FILE* File = nullptr;
    std::string Path;
    bool WriteFailed = false;
    std::string FirstError;
};

}  // namespace emu
