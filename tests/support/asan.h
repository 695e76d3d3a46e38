// Bytes a reader must not touch, made unreadable for the address sanitizer: the bytes of a frame
// buffer beyond its Length. Without the sanitizer these do nothing.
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

inline void PoisonBeyondLength(const OSFrameRecT& Frame)
{
#ifdef TESTSUPPORT_ASAN
    if (Frame.Length < EthMaxFrameSzie) {
        ASAN_POISON_MEMORY_REGION(Frame.Data + Frame.Length, EthMaxFrameSzie - Frame.Length);
    }
#else
    (void)Frame;
#endif
}

inline void UnpoisonFrame(const OSFrameRecT& Frame)
{
#ifdef TESTSUPPORT_ASAN
    ASAN_UNPOISON_MEMORY_REGION(Frame.Data, EthMaxFrameSzie);
#else
    (void)Frame;
#endif
}

}  // namespace testsupport
