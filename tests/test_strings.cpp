// Number fields, address texts, bounded appending and trimming, and the reverse conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "util/strings.h"

namespace {

// Non-zero, so it can't pass for a terminator, and absent from the expected texts, so a leftover
// byte can't look like output.
constexpr UCHAR Canary = 0x7E;

// A zero-terminated working buffer with canaries behind it, so overruns show.
struct Buffer {
    // The constructor copies the text without a length check, so a test text may have at most 39
    // characters.
    UCHAR Bytes[40];
    explicit Buffer(const char* Text = "")
    {
        // The fill must come before the copy, or it would wipe out the text.
        std::memset(Bytes, Canary, sizeof Bytes);
        std::memcpy(Bytes, Text, std::strlen(Text) + 1);
    }
    std::string Str() const { return reinterpret_cast<const char*>(Bytes); }
};

const UCHAR* U(const char* Text)
{
    return reinterpret_cast<const UCHAR*>(Text);
}

// --- number fields ---------------------------------------------------------------------------

enum class Conv { Word, WordHex, Long, LongHex };

// Gives the four conversions one signature so that a single table can drive them. The word
// variants narrow the value to 16 bits, so their cases must stay at or below 65535.
void Convert(Conv Kind, UCHAR* Out, USHORT Width, UCHAR Fill, ULONG Value)
{
    switch (Kind) {
    case Conv::Word: WordToStr(Out, Width, Fill, static_cast<USHORT>(Value)); break;
    case Conv::WordHex: WordToHexStr(Out, Width, Fill, static_cast<USHORT>(Value)); break;
    case Conv::Long: LongToStr(Out, Width, Fill, Value); break;
    case Conv::LongHex: LongToHexStr(Out, Width, Fill, Value); break;
    }
}

TEST(Strings, FixedWidthFieldsTable)
{
    struct Case {
        Conv Kind;
        USHORT Width;
        UCHAR Fill;
        ULONG Value;
        const char* Expected;
    };
    // Word fields go up to width 7 and long fields up to 16; anything wider yields "!" alone, and
    // width 0 yields an empty text. A value too long for its field keeps its low digits: 0x1234 in
    // two hex digits gives "34".
    const Case Cases[] = {
        {Conv::Word, 3, ' ', 5, "  5"},
        {Conv::Word, 3, ' ', 0, "  0"},
        {Conv::Word, 3, ' ', 1234, "234"},  // high digit dropped without a mark
        {Conv::Word, 5, '0', 80, "00080"},
        {Conv::Word, 5, ' ', 20001, "20001"},
        {Conv::Word, 7, '0', 65535, "0065535"},
        {Conv::Word, 1, '0', 0, "0"},
        {Conv::Word, 8, '0', 80, "!"},
        {Conv::Word, 0, '0', 80, ""},
        {Conv::WordHex, 2, '0', 0x0A, "0A"},
        {Conv::WordHex, 4, '0', 0xBEEF, "BEEF"},
        {Conv::WordHex, 2, '0', 0x1234, "34"},
        {Conv::WordHex, 7, '.', 0xFFFF, "...FFFF"},
        {Conv::WordHex, 8, '0', 1, "!"},
        {Conv::WordHex, 0, '0', 1, ""},
        {Conv::Long, 10, ' ', 4294967295UL, "4294967295"},
        {Conv::Long, 16, '0', 0, "0000000000000000"},
        {Conv::Long, 3, '0', 1000000, "000"},
        {Conv::Long, 17, '0', 1, "!"},
        {Conv::Long, 0, '0', 1, ""},
        {Conv::LongHex, 8, '0', 0x7FE00000, "7FE00000"},
        {Conv::LongHex, 16, '0', 0xFFFFFFFF, "00000000FFFFFFFF"},
        {Conv::LongHex, 8, '0', 0xABCDEF01, "ABCDEF01"},
        {Conv::LongHex, 17, '0', 1, "!"},
        {Conv::LongHex, 0, '0', 1, ""},
    };
    for (const Case& C : Cases) {
        Buffer Out;
        // The default buffer already starts with a zero byte. Overwriting it means that the width
        // 0 cases pass only if the conversion writes the terminator itself.
        Out.Bytes[0] = Canary;
        Convert(C.Kind, Out.Bytes, C.Width, C.Fill, C.Value);
        const std::string Expected = C.Expected;
        EXPECT_EQ(Out.Str(), Expected) << "kind " << int(C.Kind) << " width " << C.Width << " value " << C.Value;
        // Exactly the field and its terminator are written.
        EXPECT_EQ(Out.Bytes[Expected.size() + 1], Canary) << "kind " << int(C.Kind) << " width " << C.Width;
    }
}

// The decimal digits come from a multiplication by the reciprocal of ten; every 16-bit value
// against the library's conversion, in a field and without leading zeros, and the widest 32-bit
// ones.
TEST(Strings, DecimalFieldsMatchTheReference)
{
    // The counter is wider than 16 bits on purpose: a USHORT would wrap from 65535 to 0 and the
    // loop wouldn't end.
    for (ULONG Value = 0; Value <= 0xFFFF; ++Value) {
        Buffer Out;
        WordToStr(Out.Bytes, 5, ' ', static_cast<USHORT>(Value));
        std::string Expected = std::to_string(Value);
        // Offset 8 keeps this text clear of the five-character field and its terminator in bytes 0
        // to 5. The returned pointer must be at the terminator: for 1234 that is offset 8 + 4 =
        // 12.
        EXPECT_EQ(DecimalToStr(Out.Bytes + 8, Value), Out.Bytes + 8 + Expected.size());
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(Out.Bytes + 8)), Expected);
        // A 16-bit value has at most five digits, so the subtraction can't go below zero; 42 gets
        // three spaces.
        Expected.insert(0, 5 - Expected.size(), ' ');
        ASSERT_EQ(Out.Str(), Expected);
    }
    // The nine-digit value checks that a leading zero is added; the others fill all ten digits, up
    // to one below the 32-bit maximum.
    for (ULONG Value : {999999999UL, 1000000000UL, 4294967294UL, 3999999999UL}) {
        Buffer Out;
        LongToStr(Out.Bytes, 10, '0', Value);
        std::string Expected = std::to_string(Value);
        Expected.insert(0, 10 - Expected.size(), '0');
        EXPECT_EQ(Out.Str(), Expected);
    }
}

TEST(Strings, WidthRefusalWritesOnlyTheMark)
{
    Buffer Out;
    // Forty digits and a terminator would need 41 bytes, one more than the buffer has, so the
    // width must be refused before any digit is stored.
    LongToHexStr(Out.Bytes, 40, '0', 0x12345678);
    EXPECT_EQ(Out.Bytes[0], '!');
    EXPECT_EQ(Out.Bytes[1], 0);
    EXPECT_EQ(Out.Bytes[2], Canary);
}

TEST(Strings, IPToStringTable)
{
    struct Case {
        ULONG Address;
        const char* Text;
    };
    // The first octet printed is the highest byte: 0xC0A8010A splits into C0, A8, 01, 0A, which
    // reads 192.168.1.10.
    const Case Cases[] = {
        {0, "0.0.0.0"},
        {0xFFFFFFFF, "255.255.255.255"},
        {0x0A000001, "10.0.0.1"},
        {0xC0A8010A, "192.168.1.10"},
        {0x7F006409, "127.0.100.9"},
        {0x6364C7C8, "99.100.199.200"},
    };
    for (const Case& C : Cases) {
        // The old text is longer than the longest address (23 characters against 15), so a missing
        // terminator would leave some of it visible.
        Buffer Out("stale stale stale stale");
        IPToString(Out.Bytes, C.Address);
        EXPECT_EQ(Out.Str(), C.Text);
    }
    // Every octet value in every position.
    for (ULONG Octet = 0; Octet < 256; ++Octet) {
        Buffer Out("stale stale stale stale");
        // The multiplication copies the octet into all four bytes: 100 is 0x64 and gives
        // 0x64646464. Even 255 fits, as 0xFFFFFFFF.
        IPToString(Out.Bytes, Octet * 0x01010101);
        const std::string Part = std::to_string(Octet);
        ASSERT_EQ(Out.Str(), Part + "." + Part + "." + Part + "." + Part);
    }
}

// --- reverse conversions ---------------------------------------------------------------------

TEST(Strings, StrToIPTable)
{
    // Marks the output variable: a refused text must leave the caller's address as it was.
    constexpr ULONG Untouched = 0xDEADBEEF;
    struct Case {
        const char* Text;
        UCHAR Ok;
        ULONG Address;
    };
    // A valid text has exactly four parts of at most six digits, each no greater than 255. Leading
    // zeros don't mean octal, so "010" is 10. The value 65536 would become 0 if a part were kept
    // in 16 bits, and so pass the range test.
    const Case Cases[] = {
        {"192.168.1.10", TRUE, 0xC0A8010A},
        {"010.000.000.001", TRUE, 0x0A000001},
        {"1..2.3", TRUE, 0x01000203},  // an empty part counts 0
        {"255.255.255.255", TRUE, 0xFFFFFFFF},
        {"000255.0.0.7", TRUE, 0xFF000007},  // six digits with leading zeros
        {"256.1.1.1", FALSE, Untouched},
        {"1.2.3.256", FALSE, Untouched},
        {"65536.1.1.1", FALSE, Untouched},  // must not wrap into range
        {"1.2.3", FALSE, Untouched},
        {"1.2.3.4 ", FALSE, Untouched},
        {" 1.2.3.4", FALSE, Untouched},
        {"1.2.3.4.5", FALSE, Untouched},
        {"0000001.1.1.1", FALSE, Untouched},  // seven digits in a part
        {"1.2.3.0000004", FALSE, Untouched},
        {"1.2.+3.4", FALSE, Untouched},
        {"", FALSE, Untouched},
    };
    for (const Case& C : Cases) {
        ULONG Address = Untouched;
        EXPECT_EQ(StrToIP(U(C.Text), &Address), C.Ok) << C.Text;
        EXPECT_EQ(Address, C.Address) << C.Text;
    }
}

TEST(Strings, StrToCardAndStrToLCardTable)
{
    struct Case {
        const char* Text;
        UCHAR Ok;
        ULONG Value;
    };
    // An empty text counts as a valid 0. Unlike StrToIP, a failed conversion does write its
    // output, setting it to 0.
    const Case Cases[] = {
        {"", TRUE, 0},      {"0", TRUE, 0},     {"65535", TRUE, 65535}, {"00042", TRUE, 42},
        {"12a", FALSE, 0}, {"+1", FALSE, 0},  {" 1", FALSE, 0},     {"1 ", FALSE, 0},
    };
    for (const Case& C : Cases) {
        // The value 999 appears in no case, so a function that leaves its output alone is caught,
        // on success and on failure.
        USHORT Short = 999;
        ULONG Long = 999;
        EXPECT_EQ(StrToCard(U(C.Text), &Short), C.Ok) << C.Text;
        EXPECT_EQ(Short, C.Value) << C.Text;
        EXPECT_EQ(StrToLCard(U(C.Text), &Long), C.Ok) << C.Text;
        EXPECT_EQ(Long, C.Value) << C.Text;
    }
    // The largest 32-bit value is tested on its own because it doesn't fit StrToCard's 16-bit
    // result.
    ULONG Long = 0;
    EXPECT_EQ(StrToLCard(U("4294967295"), &Long), TRUE);
    EXPECT_EQ(Long, 4294967295UL);
}

// --- trimming, padding, appending ------------------------------------------------------------

TEST(Strings, StrNormTable)
{
    struct Case {
        const char* In;
        const char* Out;
    };
    // Only spaces at the two ends go; inner spaces and tabs stay. In the last case the trailing
    // space is removed, and trimming then stops at the tab.
    const Case Cases[] = {
        {"    ", ""}, {"  ab  ", "ab"}, {" a b ", "a b"}, {"", ""}, {"ab", "ab"}, {"\tab\t ", "\tab\t"},
    };
    for (const Case& C : Cases) {
        Buffer S(C.In);
        StrNorm(S.Bytes);
        EXPECT_EQ(S.Str(), C.Out) << '"' << C.In << '"';
    }
}

TEST(Strings, StrExpPadsToOneBelowTheBufferSize)
{
    struct Case {
        USHORT MaxSize;
        const char* In;
        const char* Out;
    };
    // MaxSize includes the terminator, so 6 pads to five characters. A text that is already longer
    // is left whole, not cut. With MaxSize 0 nothing may be added, although MaxSize - 1 would wrap
    // to a huge count in unsigned arithmetic.
    const Case Cases[] = {
        {6, "ab", "ab   "}, {6, "abcde", "abcde"}, {6, "abcdefg", "abcdefg"}, {1, "", ""}, {0, "", ""}, {3, "", "  "},
    };
    for (const Case& C : Cases) {
        Buffer S(C.In);
        StrExp(C.MaxSize, S.Bytes);
        EXPECT_EQ(S.Str(), C.Out) << C.MaxSize << " \"" << C.In << '"';
        // Nothing beyond the padded text and its terminator.
        const size_t End = std::max(std::strlen(C.Out), std::strlen(C.In)) + 1;
        EXPECT_EQ(S.Bytes[End], Canary) << C.MaxSize << " \"" << C.In << '"';
    }
}

TEST(Strings, AppendKeepsWithinTheBuffer)
{
    struct Case {
        USHORT MaxSize;
        const char* In;
        const char* Sub;
        const char* Out;
    };
    // MaxSize again includes the terminator: with 5 and "ab" there is room for two more
    // characters, so "cdef" is cut to "cd". A full buffer takes nothing.
    const Case Cases[] = {
        {5, "ab", "cdef", "abcd"},
        {3, "ab", "x", "ab"},
        {10, "ab", "cd", "abcd"},
        {5, "abcdef", "x", "abcdef"},  // already over: nothing written
        {1, "", "x", ""},
        {4, "", "", ""},
    };
    for (const Case& C : Cases) {
        Buffer S(C.In);
        Append(C.MaxSize, S.Bytes, U(C.Sub));
        EXPECT_EQ(S.Str(), C.Out) << C.MaxSize << " \"" << C.In << "\" + \"" << C.Sub << '"';
        // Left out when the starting text already exceeds MaxSize, because its own bytes then lie
        // where canaries are expected. Otherwise the check runs from byte MaxSize to the end of
        // the buffer.
        if (std::strlen(C.In) < C.MaxSize) {
            for (size_t i = std::max<size_t>(C.MaxSize, std::strlen(C.In) + 1); i < sizeof S.Bytes; ++i) {
                ASSERT_EQ(S.Bytes[i], Canary) << "written past the buffer at " << i;
            }
        }
    }
}

// memcopy moves two bytes at a time when both ends are even: every pairing of even and odd ends
// and every size around the pairs copies exactly Size bytes and touches nothing beyond.
TEST(Strings, MemCopyAtEveryAlignmentCopiesExactlySizeBytes)
{
    // With the arrays aligned to 8, the offsets To and From alone decide whether an address is odd
    // or even. The source bytes 1 to 24 are all different and none equals the canary, so a shifted
    // copy shows.
    alignas(8) UCHAR Source[24];
    for (std::size_t i = 0; i < sizeof Source; ++i) {
        Source[i] = static_cast<UCHAR>(i + 1);
    }
    for (std::size_t To = 0; To < 2; ++To) {
        for (std::size_t From = 0; From < 2; ++From) {
            for (USHORT Size = 0; Size <= 9; ++Size) {
                alignas(8) UCHAR Area[24];
                std::memset(Area, Canary, sizeof Area);
                // Starting two bytes in leaves canaries before the target too, which catches a
                // write below it. The furthest copy ends at byte 2 + 1 + 9 = 12, well within the
                // area.
                memcopy(Area + 2 + To, Source + From, Size);
                for (std::size_t i = 0; i < sizeof Area; ++i) {
                    const bool Inside = i >= 2 + To && i < 2 + To + Size;
                    // With To 1, From 0 and Size 3, bytes 3 to 5 must hold Source[0] to Source[2].
                    // The index is evaluated only for inside bytes, so its unsigned subtraction
                    // doesn't wrap.
                    ASSERT_EQ(Area[i], Inside ? Source[From + i - 2 - To] : Canary)
                        << "to +" << To << " from +" << From << " size " << Size << " byte " << i;
                }
            }
        }
    }
}

// BoundedStrLen stops at the first zero byte or at the limit, and reads nothing beyond the limit:
// each text sits in a heap block of exactly its size, which the sanitizer build guards.
TEST(Strings, BoundedStrLenStopsAtZeroOrLimitAndReadsNoFurther)
{
    struct Case {
        std::vector<UCHAR> Bytes;
        USHORT Limit;
        USHORT Length;
    };
    // The texts without a zero byte end exactly at the limit, so looking for a terminator at index
    // Limit would already be out of bounds. The empty case allows no read at all.
    const Case Cases[] = {
        {{}, 0, 0},
        {{'a', 'b', 'c'}, 3, 3},
        {{'a', 'b', 'c'}, 2, 2},
        {{'a', 0, 'c'}, 3, 1},
        {{0, 'b'}, 2, 0},
        {std::vector<UCHAR>(120, 'x'), 120, 120},
    };
    for (const Case& C : Cases) {
        // Copied out of the vector because a vector may own spare capacity, which could hide a
        // read just past the end.
        const auto Block = std::make_unique<UCHAR[]>(C.Bytes.size());
        std::copy(C.Bytes.begin(), C.Bytes.end(), Block.get());
        EXPECT_EQ(BoundedStrLen(Block.get(), C.Limit), C.Length) << "limit " << C.Limit;
    }
}

TEST(Strings, UnboundedCopyAppendDeleteAndLength)
{
    Buffer S;
    StrCpy(S.Bytes, U("abc"));
    AppendCh(S.Bytes, 'd');
    AppendStr(S.Bytes, U("ef"));
    EXPECT_EQ(S.Str(), "abcdef");
    // Six characters and the terminator take bytes 0 to 6, so byte 7 is the first that must be
    // unchanged.
    EXPECT_EQ(S.Bytes[7], Canary);
    EXPECT_EQ(StrLen(S.Bytes), 6u);
    // The arguments are a zero-based position and a count: 1 and 2 take "bc" out of "abcdef" and
    // close the gap. The second call removes all four remaining characters, leaving just the
    // terminator.
    StrDelete(S.Bytes, 1, 2);
    EXPECT_EQ(S.Str(), "adef");
    StrDelete(S.Bytes, 0, 4);
    EXPECT_EQ(S.Str(), "");
    EXPECT_EQ(StrLen(S.Bytes), 0u);
}

TEST(Strings, BegOfStringSkipsOnlySpaces)
{
    Buffer S("  \tx");
    EXPECT_EQ(BegOfString(S.Bytes), S.Bytes + 2);
    Buffer Blank("   ");
    // For an all-blank text the result points at the terminator, not null, so it can still be read
    // as an empty string.
    EXPECT_EQ(BegOfString(Blank.Bytes), Blank.Bytes + 3);
    EXPECT_EQ(*BegOfString(Blank.Bytes), 0);
}

TEST(Strings, CapAndDigitTouchOnlyTheirRanges)
{
    // Counted in unsigned, since a UCHAR would wrap from 255 to 0 and keep the loop running.
    for (unsigned Ch = 0; Ch < 256; ++Ch) {
        const UCHAR C = static_cast<UCHAR>(Ch);
        const bool Lower = Ch >= 'a' && Ch <= 'z';
        // Lower-case letters are 0x20 above their capitals, 'a' 0x61 becoming 'A' 0x41. The other
        // byte values, including those from 0x80 up, must come back unchanged.
        EXPECT_EQ(Cap(C), Lower ? C - 0x20 : C) << Ch;
        EXPECT_EQ(Digit(C), (Ch >= '0' && Ch <= '9') ? TRUE : FALSE) << Ch;
    }
}

TEST(Strings, CompareStringComparesExactlySizeBytes)
{
    // The zero in the middle is compared as data. Size 3 stops before the bytes that differ, size
    // 4 includes them, and size 0 counts as equal.
    const UCHAR A[] = {'a', 'b', 0, 'x'};
    const UCHAR B[] = {'a', 'b', 0, 'y'};
    EXPECT_EQ(CompareString(A, B, 0), TRUE);
    EXPECT_EQ(CompareString(A, B, 3), TRUE);
    EXPECT_EQ(CompareString(A, B, 4), FALSE);  // past the terminator
    EXPECT_EQ(CompareString(U("abc"), U("abd"), 3), FALSE);
}

TEST(Strings, MemClearAndMemCopyStayWithinSize)
{
    UCHAR Area[8];
    std::memset(Area, Canary, sizeof Area);
    // Clears bytes 1 to 5; the canaries at 0, 6 and 7 show an overrun on either side.
    memclear(Area + 1, 5);
    // The explicit length of 8 is needed because the literal contains zero bytes, at which a plain
    // string constructor would stop.
    EXPECT_EQ(std::string(Area, Area + 8), std::string("\x7E\0\0\0\0\0\x7E\x7E", 8));
    const UCHAR Src[] = {1, 2, 3};
    memcopy(Area, Src, 3);
    // A copy of size 0 aimed at the last byte must leave its canary in place.
    memcopy(Area + 7, Src, 0);
    EXPECT_EQ(std::string(Area, Area + 8), std::string("\x01\x02\x03\0\0\0\x7E\x7E", 8));
}

}  // namespace
