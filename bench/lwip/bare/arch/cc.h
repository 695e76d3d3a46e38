/* lwIP's platform header for the bare-metal comparison build: the C library's integer types,
 * little-endian, no assertions, no diagnostics, a constant in place of a random source (the
 * benchmark needs no unpredictable transaction identifiers). */
#ifndef BENCH_LWIP_ARCH_CC_H
#define BENCH_LWIP_ARCH_CC_H

#define BYTE_ORDER LITTLE_ENDIAN
#define LWIP_NOASSERT
#define LWIP_PLATFORM_DIAG(x) do { } while (0)
#define LWIP_PLATFORM_ASSERT(x) do { } while (0)
#define LWIP_RAND() ((u32_t)0x2C5A1F37u)

#endif
