// The frame pool: lowest free buffer first, exhaustion as null, cursors reset, data kept.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "net/ipmemservice.h"

namespace {

class FramePool : public ::testing::Test {
protected:
    // The pool outlives each test, and several tests end with buffers still held, so every test
    // starts by freeing them all.
    void SetUp() override { InitIPLayerMemoryService(); }

    // Takes every buffer, in the order the pool hands them out.
    std::array<PtrOSFrameRecT, PoolSize> TakeAll()
    {
        std::array<PtrOSFrameRecT, PoolSize> All{};
        for (auto& Frame : All) {
            Frame = FrameMemoryAllocate(8);
        }
        // Entries are null if the pool runs dry early; the first test checks for that.
        return All;
    }
};

TEST_F(FramePool, HandsOutEightDistinctBuffersInOrderThenNull)
{
    const auto All = TakeAll();
    for (UCHAR i = 0; i < PoolSize; ++i) {
        ASSERT_NE(All[i], nullptr) << int(i);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(All[i]->Data) % 8, 0u);
        if (i > 0) {
            // Byte distance of at least one whole record proves both ascending order and no
            // overlap between neighbours.
            EXPECT_GE(reinterpret_cast<UCHAR*>(All[i]) - reinterpret_cast<UCHAR*>(All[i - 1]),
                      static_cast<std::ptrdiff_t>(sizeof(OSFrameRecT)));
        }
    }
    EXPECT_EQ(FrameMemoryAllocate(8), nullptr);
}

TEST_F(FramePool, LowestFreedBufferWinsRegardlessOfReleaseOrder)
{
    const auto All = TakeAll();
    FrameMemoryDeallocate(All[3]);
    EXPECT_EQ(FrameMemoryAllocate(8), All[3]);
    FrameMemoryDeallocate(All[5]);
    // Buffer 5 is released before 2, yet 2 comes back first: position decides, not release time.
    FrameMemoryDeallocate(All[2]);
    EXPECT_EQ(FrameMemoryAllocate(8), All[2]);
    EXPECT_EQ(FrameMemoryAllocate(8), All[5]);
    EXPECT_EQ(FrameMemoryAllocate(8), nullptr);
}

TEST_F(FramePool, AllocationResetsCursorsButKeepsOldData)
{
    PtrOSFrameRecT Frame = FrameMemoryAllocate(8);
    ASSERT_NE(Frame, nullptr);
    Frame->Length = 60;
    Frame->Index = 14;
    Frame->Data[0] = 0xAB;
    Frame->Data[1535] = 0xCD;
    FrameMemoryDeallocate(Frame);
    EXPECT_EQ(Frame->Length, 60u);  // release touches nothing but the flag
    PtrOSFrameRecT Again = FrameMemoryAllocate(1536);
    // With the rest of the pool free too, getting the same buffer back relies on lowest-first
    // order; the data checks below need it.
    ASSERT_EQ(Again, Frame);
    EXPECT_EQ(Again->Length, 0u);
    EXPECT_EQ(Again->Index, 0u);
    EXPECT_EQ(Again->Data[0], 0xAB);
    EXPECT_EQ(Again->Data[1535], 0xCD);
}

TEST_F(FramePool, NullForeignAndRepeatedReleasesChangeNothing)
{
    const auto All = TakeAll();
    OSFrameRecT Foreign{};
    FrameMemoryDeallocate(nullptr);
    FrameMemoryDeallocate(&Foreign);
    // A pointer inside a pool buffer is not the buffer's handle.
    FrameMemoryDeallocate(reinterpret_cast<PtrOSFrameRecT>(All[4]->Data));
    // All eight buffers are still held, so a release wrongly accepted above would show up here as
    // a non-null result.
    EXPECT_EQ(FrameMemoryAllocate(8), nullptr);

    FrameMemoryDeallocate(All[1]);
    FrameMemoryDeallocate(All[1]);
    // The double release yields the buffer once; the next request must find the pool empty again.
    EXPECT_EQ(FrameMemoryAllocate(8), All[1]);
    EXPECT_EQ(FrameMemoryAllocate(8), nullptr);
}

TEST_F(FramePool, RequestedSizeHasNoEffect)
{
    const PtrOSFrameRecT First = FrameMemoryAllocate(8);
    FrameMemoryDeallocate(First);
    // Even 100000 succeeds, so a non-null result does not prove that the requested size fits.
    for (ULONG Size : {0UL, 8UL, 1536UL, 100000UL}) {
        EXPECT_EQ(FrameMemoryAllocate(Size), First) << Size;
        FrameMemoryDeallocate(First);
    }
}

TEST_F(FramePool, InitialisationFreesHeldBuffers)
{
    const auto All = TakeAll();
    InitIPLayerMemoryService();
    // Pointers taken before the reset now alias buffers the pool hands out again.
    EXPECT_EQ(FrameMemoryAllocate(8), All[0]);
}

}  // namespace
