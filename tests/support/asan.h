// Bytes a reader must not touch, made unreadable for the address sanitizer: the bytes of a frame
// buffer beyond its Length, or a whole buffer that nobody holds. Without the sanitizer these do
// nothing.
#pragma once

#include <cstddef>

#include "drivers/emacdriver.h"

#if defined(__SANITIZE_ADDRESS__)
#define TESTSUPPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTSUPPORT_ASAN 1
#endif
#endif

#ifdef TESTSUPPORT_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace testsupport {

inline void Poison(const void* Start, std::size_t Size)
{
#ifdef TESTSUPPORT_ASAN
    ASAN_POISON_MEMORY_REGION(Start, Size);
#else
    (void)Start;
    (void)Size;
#endif
}

inline void Unpoison(const void* Start, std::size_t Size)
{
#ifdef TESTSUPPORT_ASAN
    ASAN_UNPOISON_MEMORY_REGION(Start, Size);
#else
    (void)Start;
    (void)Size;
#endif
}

inline void PoisonBeyondLength(const OSFrameRecT& Frame)
{
    if (Frame.Length < EthMaxFrameSzie) {
        Poison(Frame.Data + Frame.Length, EthMaxFrameSzie - Frame.Length);
    }
}

inline void UnpoisonFrame(const OSFrameRecT& Frame) { Unpoison(Frame.Data, EthMaxFrameSzie); }

// The whole record, cursors included: a buffer nobody holds.
inline void PoisonRecord(const OSFrameRecT& Frame) { Poison(&Frame, sizeof Frame); }
inline void UnpoisonRecord(const OSFrameRecT& Frame) { Unpoison(&Frame, sizeof Frame); }

}  // namespace testsupport
