// The CRC-16 table and the bulk CRC of a stretch of bytes.
//
// A stretch of 32 bytes or more is folded sixteen bytes a step with the
// processor's carry-less multiply where it has one: a 128-bit block B in
// front of the rest R of the stretch leaves the same CRC as
// (B * x^128 mod P) in front of R, and that product, formed from B's two
// halves times x^191 and x^127 mod P (one less than their distance from R's
// start: the multiply of bit-reflected operands comes out one place short),
// is 128 bits again and is simply added to R's first block. The last block
// is then run through the byte table. The factors come from the polynomial,
// and the processor is asked for the multiply, when the first stretch long
// enough to fold comes: a run that checks no such stretch (one empty member)
// never pays for the question, which a virtual machine answers slowly.
//
// Each fold waits for the multiply before it, so one running sum keeps the
// multiplier mostly idle; a long stretch therefore runs four sums over
// interleaved blocks, each carried 64 bytes a step, and merges them at its
// end. (Eight sums were no faster here and cost more code.) Where the
// processor has the 512-bit multiply (VPCLMULQDQ with AVX-512) and the
// system keeps its registers, four 512-bit sums of four blocks each carry a
// stretch 256 bytes a step: 52 GB/s on 64 KB in the cache against the
// 4-lane loop's 14 here (at 14 the CRC of a stored member took about a
// sixth of cat's time for the same file). The first long stretch asks which
// path the processor has (crcPath); the tests force each in turn.
#include "decode/crc16.h"

// The folding needs x86's carry-less multiply and the SSE registers;
// elsewhere every stretch takes the byte table. MS-DOS never enables SSE.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(SELFEXT_MSDOS)
#define SELFEXT_CRC_FOLDING 1
#include <cpuid.h>
#include <immintrin.h>
#endif

uint16_t crcTable[256];

CrcPath crcPath;

#if SELFEXT_CRC_FOLDING
static const unsigned foldBlockBytes = 16;
// Four sums run side by side, each carried across the blocks of the other
// three as well: 64 bytes a step.
static const unsigned foldLanes = 4;
static const unsigned foldLaneBytes = foldLanes * foldBlockBytes;
static const unsigned bitsPerByte = 8;
// A block's second half is carried by x^(8d - 1), where d is the distance in
// bytes from the block's start to its target's; its first half, 64 bits
// farther, by x^(8d + 63).
static const unsigned bitsPerHalf = 64;
// x^0 in a reflected 16-bit register, and the shift that puts such a register
// at the top of a reflected 64-bit operand.
static const uint16_t reflectedOne = 0x8000;
static const unsigned reflectedOperandShift = 48;
// Multiplies the low halves (0x00) or the high halves (0x11) of the operands.
static const int lowHalves = 0x00;
static const int highHalves = 0x11;

// The pairs of factors, each pair one 128-bit operand: those that carry a
// sum across a block, across the four sums of 64 bytes, and across the
// 512-bit path's step.
enum FoldDistance { acrossBlock, acrossLanes, acrossWideStep, foldDistances };
alignas(16) static uint64_t foldFactors[2 * foldDistances];
#endif

// The reflected register `r` times x^n mod P, one round per power, with no
// branch on the bit shifted out.
[[gnu::always_inline]] inline uint16_t timesPowerOfX(uint16_t r, unsigned n) {
    for (; n != 0; --n) r = (uint16_t)((r >> 1) ^ (crcPolynomialReflected & -(r & 1)));
    return r;
}

// Runs before main (and before any test or harness): every decoder may rely
// on the table without a check per member. The register is linear in what
// enters it, so an entry is the sum of the entries of its bits: eight
// entries by the polynomial, the rest by one addition each.
__attribute__((constructor)) static void buildCrcTable() {
    for (unsigned bit = 1; bit < 256; bit <<= 1) {
        uint16_t entry = timesPowerOfX((uint16_t)bit, 8);
        for (unsigned low = 0; low < bit; ++low) crcTable[bit | low] = (uint16_t)(entry ^ crcTable[low]);
    }
}

#if SELFEXT_CRC_FOLDING
// The 512-bit path needs the operating system to keep the AVX-512 state
// (XCR0: the SSE, AVX, mask and upper ZMM registers). It is built for
// x86-64 Linux only, where its sums stay in registers: on Windows it would
// take the program file a 512-byte step past its size budget (the code and
// its unwind tables, about 620 bytes), and MinGW's code does not align the
// stack for a 512-bit value that the compiler might keep there.
#if defined(__x86_64__) && !defined(_WIN32)
#define SELFEXT_CRC_WIDE_FOLDING 1
static const unsigned wideStateBits = 0xE6;
static const unsigned osSavesState = 1u << 27;  // cpuid 1, ecx: OSXSAVE

static bool hasWideFold(unsigned leaf1Ecx) {
    unsigned eax, ebx, ecx, edx;
    if (!(leaf1Ecx & osSavesState) || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    if (!(ebx & bit_AVX512F) || !(ecx & bit_VPCLMULQDQ)) return false;
    unsigned stateLow, stateHigh;
    asm("xgetbv" : "=a"(stateLow), "=d"(stateHigh) : "c"(0));
    return (stateLow & wideStateBits) == wideStateBits;
}
#endif

static void setFactors(FoldDistance slot, unsigned distance) {
    unsigned secondHalf = bitsPerByte * distance - 1;
    foldFactors[2 * slot] = (uint64_t)timesPowerOfX(reflectedOne, secondHalf + bitsPerHalf) << reflectedOperandShift;
    foldFactors[2 * slot + 1] = (uint64_t)timesPowerOfX(reflectedOne, secondHalf) << reflectedOperandShift;
}
#endif

CrcPath fastestCrcPath() {
#if SELFEXT_CRC_FOLDING
    setFactors(acrossBlock, foldBlockBytes);
    setFactors(acrossLanes, foldLaneBytes);
    setFactors(acrossWideStep, foldLanes * foldLaneBytes);
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_PCLMUL)) return crcPathTable;
#if SELFEXT_CRC_WIDE_FOLDING
    if (hasWideFold(ecx)) return crcPathWideFold;
#endif
    return crcPathFold;
#else
    return crcPathTable;
#endif
}

#if SELFEXT_CRC_FOLDING
// `sum` carried across one stretch (16 or 64 bytes, as `factors` says) and
// added to `next`, the block at its end.
[[gnu::always_inline, gnu::target("pclmul,sse2")]] inline __m128i foldInto(__m128i sum, __m128i factors, __m128i next) {
    __m128i moved = _mm_xor_si128(_mm_clmulepi64_si128(sum, factors, lowHalves),
                                  _mm_clmulepi64_si128(sum, factors, highHalves));
    return _mm_xor_si128(moved, next);
}

[[gnu::always_inline, gnu::target("sse2")]] inline __m128i blockAt(const uint8_t* at) {
    return _mm_loadu_si128((const __m128i*)at);
}

#if SELFEXT_CRC_WIDE_FOLDING
static const unsigned wideBytes = foldLanes * foldBlockBytes;  // one 512-bit register
static const unsigned wideStepBytes = foldLanes * wideBytes;
static const int addAllThree = 0x96;  // the ternary-logic table of a ^ b ^ c
// The broadcast is taken in its masked form with every lane kept: the
// plain form passes an undefined operand, on which gcc 12 warns.
static const __mmask16 allLanes = 0xFFFF;

[[gnu::always_inline, gnu::target("avx512f")]] inline __m512i broadcastPair(FoldDistance slot) {
    return _mm512_maskz_broadcast_i32x4(allLanes, blockAt((const uint8_t*)(foldFactors + 2 * slot)));
}

[[gnu::always_inline, gnu::target("avx512f,vpclmulqdq")]] inline __m512i foldWide(__m512i sum, __m512i factors,
                                                                                  __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(sum, factors, lowHalves),
                                     _mm512_clmulepi64_epi128(sum, factors, highHalves), next, addAllThree);
}

// `sum`, the block that ends at `from`, carried across [from, to) 256 bytes
// a step in four 512-bit sums, each of four blocks (a fourth of the 4-lane
// loop's instructions for the same bytes); gives where the whole steps end.
// The sums are left in `sums`, 256 bytes whose CRC after `sum`'s stands for
// everything folded: the 128-bit path folds them to one block, as it folds
// any stretch (about 20 ns a stretch, against the 140 bytes of code of
// folding them here in 512-bit registers). The caller leaves it two steps
// at least: the first only loads the sums.
[[gnu::target("avx512f,vpclmulqdq")]] static const uint8_t* foldWideSteps(uint8_t* sums, __m128i sum,
                                                                         const uint8_t* from, const uint8_t* to) {
    __m512i stepFactors = broadcastPair(acrossWideStep);
    const uint8_t* first = from - foldBlockBytes;
    // Four sums by name, not in an array, so that they stay in registers:
    // in an array the compiler kept them on the stack between the steps
    // (each fold then waited for its sum's store and load as well) or
    // copied them there and back around the loop.
    __m512i sum0 = _mm512_inserti32x4(_mm512_loadu_si512(first), sum, 0);
    __m512i sum1 = _mm512_loadu_si512(first + wideBytes);
    __m512i sum2 = _mm512_loadu_si512(first + 2 * wideBytes);
    __m512i sum3 = _mm512_loadu_si512(first + 3 * wideBytes);
    for (first += wideStepBytes; to - first >= (long)wideStepBytes; first += wideStepBytes) {
        sum0 = foldWide(sum0, stepFactors, _mm512_loadu_si512(first));
        sum1 = foldWide(sum1, stepFactors, _mm512_loadu_si512(first + wideBytes));
        sum2 = foldWide(sum2, stepFactors, _mm512_loadu_si512(first + 2 * wideBytes));
        sum3 = foldWide(sum3, stepFactors, _mm512_loadu_si512(first + 3 * wideBytes));
    }
    _mm512_storeu_si512(sums, sum0);
    _mm512_storeu_si512(sums + wideBytes, sum1);
    _mm512_storeu_si512(sums + 2 * wideBytes, sum2);
    _mm512_storeu_si512(sums + 3 * wideBytes, sum3);
    return first;
}
#endif

// Folds the whole blocks of [from, to) into `carried`, the block that ends
// at `from`; gives the start of the bytes left over (fewer than a block),
// `carried` then standing for the block that ends there. Past 128 bytes the four sums
// take over; one sum takes what is left after them.
__attribute__((target("pclmul,sse2"))) static const uint8_t* foldStretch(__m128i& carried, const uint8_t* from,
                                                                        const uint8_t* to) {
    __m128i sum = carried;  // in a register, not through the reference at every fold
    __m128i factors = blockAt((const uint8_t*)(foldFactors + 2 * acrossBlock));
    if (to - from >= (long)(2 * foldLaneBytes)) {
        __m128i wideFactors = blockAt((const uint8_t*)(foldFactors + 2 * acrossLanes));
        __m128i sums[foldLanes] = {sum, blockAt(from), blockAt(from + foldBlockBytes),
                                   blockAt(from + 2 * foldBlockBytes)};
        from += foldLaneBytes - foldBlockBytes;
        for (; to - from >= (long)foldLaneBytes; from += foldLaneBytes)
            for (unsigned k = 0; k < foldLanes; ++k)
                sums[k] = foldInto(sums[k], wideFactors, blockAt(from + k * foldBlockBytes));
        sum = sums[0];
        for (unsigned k = 1; k < foldLanes; ++k) sum = foldInto(sum, factors, sums[k]);
    }
    for (; to - from >= (long)foldBlockBytes; from += foldBlockBytes) sum = foldInto(sum, factors, blockAt(from));
    carried = sum;
    return from;
}

// Folds whole blocks of [from, to), at least two, into `crc`; gives the
// start of the bytes left over (fewer than a block).
__attribute__((target("pclmul,sse2"))) static const uint8_t* foldBlocks(uint16_t& crc, const uint8_t* from,
                                                                       const uint8_t* to) {
    __m128i sum = _mm_xor_si128(blockAt(from), _mm_cvtsi32_si128(crc));
    from += foldBlockBytes;
#if SELFEXT_CRC_WIDE_FOLDING
    if (crcPath == crcPathWideFold && to - from >= (long)(2 * wideStepBytes)) {
        uint8_t sums[wideStepBytes];
        from = foldWideSteps(sums, sum, from, to);
        sum = blockAt(sums);
        foldStretch(sum, sums + foldBlockBytes, sums + wideStepBytes);
    }
#endif
    from = foldStretch(sum, from, to);
    uint8_t last[foldBlockBytes];
    _mm_storeu_si128((__m128i*)last, sum);
    crc = 0;
    for (uint8_t byte : last) crc = crc16Update(crc, byte);
    return from;
}
#endif

uint16_t crcOfRange(uint16_t crc, const uint8_t* from, const uint8_t* to) {
#if defined(__wasm__)
    // The web page's module: no carry-less multiply, and no size budget.
    return crcOfRangeSliced(crc, from, to);
#else
#if SELFEXT_CRC_FOLDING
    if (to - from >= (long)(2 * foldBlockBytes)) {
        if (crcPath == crcPathNotAsked) crcPath = fastestCrcPath();
        if (crcPath != crcPathTable) from = foldBlocks(crc, from, to);
    }
#endif
    for (; from != to; ++from) crc = crc16Update(crc, *from);
    return crc;
#endif
}
