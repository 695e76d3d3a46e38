// The console driver against the UART0 and VIC models: set-up values, the direct write when idle,
// the 127-byte output ring and the wait when it is full, input, and UART0Working.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/regaccess.h"
#include "drivers/uart0.h"
#include "startup/system.h"
#include "emulator/models/board.h"

namespace {

using model::Access;

Access W(ULONG Address, ULONG Value) { return {Access::Write, Address, Value}; }

const UCHAR* Text(const char* String) { return reinterpret_cast<const UCHAR*>(String); }

unsigned CountWrites(const model::Board& B, ULONG Address, std::size_t From = 0)
{
    unsigned Count = 0;
    for (std::size_t i = From; i < B.TheBus.Log.size(); ++i) {
        const Access& A = B.TheBus.Log[i];
        Count += A.Type == Access::Write && A.Address == Address;
    }
    return Count;
}

class Uart0 : public ::testing::Test {
protected:
    void SetUp() override
    {
        SysInit();
        UART0InitEnvir();
        UART0HardwInit(12000000, 3, 9600);
    }
    // Lets the line send everything queued.
    void Drain() { B.Run(200 * B.Uart0.CyclesPerByte()); }
    model::Board B;
};

TEST(Uart0Setup, HardwInitProgramsTheUartAndChannel6InOrder)
{
    model::Board B;
    SysInit();
    B.IrqMasked = true;  // the transmit-empty interrupt it enables would otherwise run at once
    B.TheBus.Log.clear();
    UART0HardwInit(12000000, 3, 9600);

    const std::vector<Access> Expected = {
        W(0xFFFFF014, 0x40),                                          // VICIntEnClr
        W(0xE000C028, 0x10), W(0xE000C00C, 0x80),                     // U0FDR, U0LCR divisor latch
        W(0xE000C000, 78), W(0xE000C004, 0),                          // U0DLL, U0DLM
        W(0xE000C00C, 3), W(0xE000C008, 7),                           // U0LCR 8N1, U0FCR
        W(0xFFFFF118, BusHandlerAddress(UART0IrqHandler)), W(0xFFFFF218, 15),
        W(0xFFFFF010, 0x40), W(0xE000C004, 3),                        // VICIntEnable, U0IER
    };
    EXPECT_EQ(B.Writes(), Expected);
    EXPECT_EQ(B.Uart0.LCR, 3U);
}

struct DivisorCase {
    ULONG Speed;
    ULONG Divisor;
};
void PrintTo(const DivisorCase& C, std::ostream* Out) { *Out << C.Speed << " baud"; }
class Uart0Divisor : public ::testing::TestWithParam<DivisorCase> {};

TEST_P(Uart0Divisor, RoundsHalfUpFromTheSixteenthOfThePeripheralClock)
{
    model::Board B;
    UART0HardwInit(12000000, 3, GetParam().Speed);
    EXPECT_EQ(B.Uart0.Divisor(), GetParam().Divisor);
}

// 115200 leaves remainder 58800 of 750000 (more than half): rounded up to 7; 300 needs DLM.
INSTANTIATE_TEST_SUITE_P(Speeds, Uart0Divisor,
                         ::testing::Values(DivisorCase{9600, 78}, DivisorCase{115200, 7}, DivisorCase{19200, 39},
                                           DivisorCase{57600, 13}, DivisorCase{300, 2500}));

TEST(Uart0Setup, InitEnvirSelectsTxd0AndRxd0AndKeepsTheOtherPins)
{
    model::Board B;
    B.PinConnect.At(0x000) = 0xFFFFFFFF;
    UART0InitEnvir();
    EXPECT_EQ(B.PinConnect.At(0x000), 0xFFFFFF5FU);
    B.PinConnect.At(0x000) = 0x00000000;
    UART0InitEnvir();
    EXPECT_EQ(B.PinConnect.At(0x000), 0x00000050U);
}

TEST_F(Uart0, ByteToAnIdleDriverGoesStraightToTheTransmitter)
{
    B.IrqMasked = true;  // hold the transmit interrupt off to see the driver's state
    UART0Send('A');
    EXPECT_EQ(B.Uart0.Written, "A");
    B.Run(B.Uart0.CyclesPerByte());
    EXPECT_EQ(B.Uart0.Line, "A");
    EXPECT_EQ(UART0Working(), FALSE) << "busy until the transmit interrupt finds the ring empty";

    B.IrqMasked = false;
    B.TakeInterrupts();
    EXPECT_EQ(UART0Working(), TRUE);
    EXPECT_EQ(B.Vic.EndOfInterrupts, B.InterruptsTaken);
}

// A zero byte is a byte like any other for UART0Send, straight to the transmitter or into the ring.
TEST_F(Uart0, ZeroByteIsSentWhetherTheTransmitterIsIdleOrBusy)
{
    UART0Send(0);
    UART0Send('A');
    UART0Send(0);
    UART0Send('B');
    Drain();
    EXPECT_EQ(B.Uart0.Line, std::string("\0A\0B", 4));
}

TEST_F(Uart0, StringsLeaveInOrderAndTheEmptyStringSendsNothing)
{
    UART0SendString(Text(""));
    EXPECT_EQ(B.Uart0.ThrWrites, 0U);

    const std::string Message = "\r\nHello: serwer UDP z konfiguracja poprzez DHCP\r\n";
    UART0SendString(Text(Message.c_str()));
    EXPECT_EQ(UART0Working(), FALSE);
    Drain();
    EXPECT_EQ(B.Uart0.Line, Message);
    EXPECT_EQ(UART0Working(), TRUE);
    EXPECT_TRUE(B.CpuFaults.empty());
    EXPECT_EQ(B.Vic.EndOfInterrupts, B.InterruptsTaken);
}

// A string is queued under one mask of the VIC channel, not one per byte; a string longer than
// the ring lifts the mask while it waits for room, and still leaves in order.
TEST_F(Uart0, StringQueuesUnderOneMaskAndWaitsForRoomWhenLonger)
{
    B.IrqMasked = true;
    const std::size_t Before = B.TheBus.Log.size();
    UART0SendString(Text("\r\nPrzyszedl pakiet UDP od IP="));
    EXPECT_EQ(CountWrites(B, 0xFFFFF014, Before), 1U);
    EXPECT_EQ(CountWrites(B, 0xFFFFF010, Before), 1U);
    B.IrqMasked = false;
    Drain();
    EXPECT_EQ(B.Uart0.Line, "\r\nPrzyszedl pakiet UDP od IP=");

    std::string Long;
    for (int i = 0; i < 300; ++i) {
        Long.push_back(static_cast<char>('A' + i % 26));
    }
    B.Uart0.Line.clear();
    B.TheBus.CyclesPerAccess = B.Uart0.CyclesPerByte() / 8;  // the line drains while the driver waits
    B.TheBus.AfterAccess = [&] { B.TakeInterrupts(); };
    UART0SendString(Text(Long.c_str()));
    Drain();
    EXPECT_EQ(B.Uart0.Line, Long);
    EXPECT_TRUE(B.CpuFaults.empty());
    EXPECT_EQ(B.Vic.EndOfInterrupts, B.InterruptsTaken);
}

TEST_F(Uart0, RingHolds127BytesAndTheNextSendWaitsForTheInterrupt)
{
    B.IrqMasked = true;
    std::string Sent;
    for (int i = 0; i < 128; ++i) {  // one straight to the transmitter, 127 into the ring
        const auto Byte = static_cast<UCHAR>('!' + i % 90);
        Sent.push_back(static_cast<char>(Byte));
        const std::size_t Before = B.TheBus.Log.size();
        UART0Send(Byte);
        EXPECT_EQ(CountWrites(B, 0xFFFFF010, Before), 1U) << "byte " << i << " must not wait";
    }
    EXPECT_EQ(B.Uart0.Written.size(), 1U);

    // The CPU takes interrupts again only after a while: the next send must spin until then. The
    // line runs meanwhile: the transmit-empty interrupt comes a character time after the first
    // byte went into the shift register.
    B.TheBus.CyclesPerAccess = B.Uart0.CyclesPerByte() / 8;
    unsigned Accesses = 0;
    B.TheBus.AfterAccess = [&] {
        if (++Accesses == 40) {
            B.IrqMasked = false;
        }
        B.TakeInterrupts();
    };
    const std::size_t Before = B.TheBus.Log.size();
    UART0Send('#');
    Sent.push_back('#');
    EXPECT_GT(CountWrites(B, 0xFFFFF010, Before), 1U);
    EXPECT_GT(B.InterruptsTaken, 0U);

    Drain();
    EXPECT_EQ(B.Uart0.Line, Sent);
}

TEST_F(Uart0, ReceivedBytesAreReadInOrderAndAnEmptyRingGivesZero)
{
    EXPECT_EQ(UART0DataPresent(), 0U);
    EXPECT_EQ(UART0GetData(), 0);
    for (UCHAR Byte : {'x', 'y', 'z'}) {
        B.Uart0.Receive(Byte);
    }
    B.TakeInterrupts();
    EXPECT_EQ(UART0DataPresent(), 1U);
    EXPECT_EQ(UART0GetData(), 'x');
    EXPECT_EQ(UART0GetData(), 'y');
    EXPECT_EQ(UART0GetData(), 'z');
    EXPECT_EQ(UART0DataPresent(), 0U);
    EXPECT_EQ(UART0GetData(), 0);
    B.Uart0.Receive('w');
    B.TakeInterrupts();
    EXPECT_EQ(UART0GetData(), 'w') << "an empty read leaves the indices where they were";
}

TEST_F(Uart0, SixtyFourUnreadBytesLeaveTheInputRingLookingEmpty)
{
    for (int i = 0; i < 64; ++i) {
        B.Uart0.Receive(static_cast<UCHAR>(i));
        B.TakeInterrupts();
    }
    EXPECT_EQ(UART0DataPresent(), 0U);
    B.Uart0.Receive(0x55);
    B.TakeInterrupts();
    EXPECT_EQ(UART0GetData(), 0x55);
}

}  // namespace
