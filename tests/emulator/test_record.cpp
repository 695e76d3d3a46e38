// The run record's file format: what is written reads back the same, and a file cut short,
// damaged or of another kind or version is refused with its reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emulator/record.h"

namespace {

using emu::RecordEvent;
using emu::RecordKind;
using Bytes = std::vector<std::uint8_t>;

// The third field is derived from the instruction count, 2n + 1 (120000 gives 240001), so a
// decoder that mixed up the two counts would fail the comparisons. Digest comes before Data in the
// record but after it in these parameters, because more events carry data than a digest.
RecordEvent Event(RecordKind Kind, std::uint64_t Instructions, std::uint32_t Address = 0, std::uint32_t Value = 0,
                  Bytes Data = {}, std::uint64_t Digest = 0)
{
    return RecordEvent{Kind, Instructions, 2 * Instructions + 1, Address, Value, Digest, std::move(Data)};
}

// A small run: every kind of chunk once, the flash and the RAM short, an option value with '='.
emu::RunRecord SmallRun()
{
    emu::RunRecord R;
    R.Start.ImageName = "build/quistel.elf";
    R.Start.Flash = {0x18, 0xF0, 0x9F, 0xE5, 0xFF, 0x00};
    R.Start.Ram = Bytes(64, 0xA5);
    R.Start.Options = {{"fast-console", "1"}, {"tap", ""}, {"pin", "P2.10=0"}};
    R.Start.TimeOfDayNs = 1798848000123456789ULL;
    // Instruction counts may repeat but must not fall: five events share 0 and two share 121500,
    // while a lower count than the previous event's is refused when decoding.
    R.Events = {Event(RecordKind::Halt, 0),
                Event(RecordKind::MemoryWrite, 0, 0x40000100, 0, {1, 2, 3}),
                Event(RecordKind::RegisterWrite, 0, 16, 0x600000D3),
                Event(RecordKind::MemoryRead, 0, 0xE000C000, 4),
                Event(RecordKind::Step, 0),
                Event(RecordKind::Resume, 1),
                Event(RecordKind::FrameIn, 120000, 0, 0, Bytes(42, 0x11)),
                Event(RecordKind::FrameOut, 121500, 0, 60, {}, 0x0123456789ABCDEFULL),
                Event(RecordKind::FrameIn, 121500, 0, 0, Bytes(1514, 0x22))};
    // The first two values keep the 2n + 1 relation of the events: 2 * 240020000 + 1 = 480040001.
    R.End = {240020000, 480040001, 3, true, 145, 0xFEDCBA9876543210ULL, 1};
    return R;
}

// Joins the encoded start, events and end with nothing in between. It neither sorts nor checks the
// events, so the tests can also build files that the decoder must refuse.
Bytes Encode(const emu::RunRecord& R)
{
    Bytes Out = emu::EncodeStart(R.Start);
    for (const RecordEvent& E : R.Events) {
        const Bytes Chunk = emu::EncodeEvent(E);
        Out.insert(Out.end(), Chunk.begin(), Chunk.end());
    }
    const Bytes End = emu::EncodeEnd(R.End);
    Out.insert(Out.end(), End.begin(), End.end());
    return Out;
}

// Returns the decoder's reason, or "accepted" when it takes the file, so a wrongly accepted file
// fails the same string comparison as a wrong reason does.
std::string Refusal(const Bytes& File)
{
    emu::RunRecord Read;
    std::string Error;
    return emu::DecodeRecord(File, Read, Error) ? std::string("accepted") : Error;
}

TEST(RunRecord, ReadsBackWhatWasWritten)
{
    const emu::RunRecord Written = SmallRun();
    emu::RunRecord Read;
    std::string Error;
    ASSERT_TRUE(emu::DecodeRecord(Encode(Written), Read, Error)) << Error;
    EXPECT_EQ(Read.Start.ImageName, Written.Start.ImageName);
    EXPECT_EQ(Read.Start.Flash, Written.Start.Flash);
    EXPECT_EQ(Read.Start.Ram, Written.Start.Ram);
    EXPECT_EQ(Read.Start.Options, Written.Start.Options);
    EXPECT_EQ(Read.Start.TimeOfDayNs, Written.Start.TimeOfDayNs);
    EXPECT_EQ(Read.Events, Written.Events);
    EXPECT_EQ(Read.End, Written.End);

    // Through a file as the emulator writes it.
    const std::string Path = testing::TempDir() + "run-record-test.rec";
    {
        emu::RecordWriter Writer;
        ASSERT_TRUE(Writer.Open(Path, Error)) << Error;
        // The whole encoding goes in as one piece, header included, since EncodeStart already
        // produced it.
        Writer.Add(Encode(Written));
        Writer.Close();
        EXPECT_FALSE(Writer.Failed());
    }
    // Read still holds the nine events decoded above, so the comparison also fails if reading a
    // file appends to them instead of replacing them.
    ASSERT_TRUE(emu::ReadRecordFile(Path, Read, Error)) << Error;
    EXPECT_EQ(Read.Events, Written.Events);
    std::remove(Path.c_str());
}

TEST(RunRecord, EveryCutShortFileIsRefused)
{
    const Bytes Whole = Encode(SmallRun());
    // Starts with the empty file and stops one byte short of the whole. Cuts that fall exactly
    // between two chunks are included: every chunk present is then intact, and only the missing
    // end gives the cut away.
    for (std::size_t Length = 0; Length < Whole.size(); ++Length) {
        const std::string Why = Refusal(Bytes(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Length)));
        // With fewer bytes than the magic the file can't be recognised at all; from the full magic
        // on, it is known as a record and must be called truncated.
        const bool Expected = Length < sizeof emu::RecordMagic ? Why == "not a run record of this emulator"
                                                               : Why.starts_with("truncated");
        ASSERT_TRUE(Expected) << "cut at " << Length << " of " << Whole.size() << ": " << Why;
    }
}

TEST(RunRecord, DamagedOrForeignFilesAreRefusedWithTheirReason)
{
    const Bytes Whole = Encode(SmallRun());
    // The first chunk follows the header directly, which is why the messages below name byte 16.
    const std::size_t FirstChunk = emu::RecordHeaderSize;
    const auto Changed = [&Whole](std::size_t At, std::uint8_t Value) {
        Bytes Copy = Whole;
        Copy[At] = Value;
        return Copy;
    };
    const auto Appended = [&Whole](const Bytes& More) {
        Bytes Copy = Whole;
        Copy.insert(Copy.end(), More.begin(), More.end());
        return Copy;
    };
    // The start and one event, then a chunk put in by hand, then the end.
    const auto WithEvent = [](const RecordEvent& E) {
        // Encoding afresh gives the chunk put in a valid checksum, so the refusal has to come from
        // its kind or its place. The event ahead of it is at 500: 499 is too early, 600 is in
        // order.
        emu::RunRecord R = SmallRun();
        R.Events = {Event(RecordKind::FrameIn, 500, 0, 0, {1}), E};
        return Encode(R);
    };
    const std::pair<Bytes, std::string> Cases[] = {
        {Changed(0, 'X'), "not a run record of this emulator"},
        {Changed(8, 2), "a run record of version 2, this emulator reads version 1"},
        // One byte changed anywhere in a chunk: its checksum fails.
        {Changed(FirstChunk + 12, 'x'), "corrupt chunk (its checksum fails) at byte 16"},
        {Changed(Whole.size() - 20, 0x55), "corrupt chunk (its checksum fails)"},
        {Changed(FirstChunk + 1, 1), "corrupt chunk at byte 16"},
        {Changed(FirstChunk + 7, 0x40), "corrupt chunk at byte 16"},
        {Appended(emu::EncodeEvent(Event(RecordKind::Halt, 1))), "bytes after the end of the run"},
        {WithEvent(Event(RecordKind::Halt, 499)), "an event before the one ahead of it"},
        {WithEvent(Event(static_cast<RecordKind>(99), 600)), "unknown chunk kind 99"},
        {WithEvent(Event(RecordKind::End, 600)), "corrupt end chunk"},
        {WithEvent(Event(RecordKind::Image, 600)), "unknown chunk kind 1"},
    };
    for (const auto& [File, Reason] : Cases) {
        const std::string Why = Refusal(File);
        // Part of the message is enough, but "corrupt chunk at byte 16" is not contained in the
        // checksum message, so the two refusals stay distinct.
        EXPECT_NE(Why.find(Reason), std::string::npos) << "expected '" << Reason << "', got '" << Why << "'";
        EXPECT_EQ(Why.find('\n'), std::string::npos) << Why;
    }

    // The start in its order: an event before the image is out of place.
    Bytes EventFirst(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(FirstChunk));
    const Bytes Halt = emu::EncodeEvent(Event(RecordKind::Halt, 0));
    EventFirst.insert(EventFirst.end(), Halt.begin(), Halt.end());
    // Compared whole: 32 is the number of the Halt kind, and 16 is where the chunk begins, right
    // after the bare header.
    EXPECT_EQ(Refusal(EventFirst), "chunk 32 out of place in the start of the run at byte 16");

    emu::RunRecord Read;
    std::string Error;
    EXPECT_FALSE(emu::ReadRecordFile(testing::TempDir() + "no-such-record.rec", Read, Error));
    EXPECT_NE(Error.find("cannot open run record"), std::string::npos) << Error;
}

}  // namespace
