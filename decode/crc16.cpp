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
// end. (Eight sums were no faster here and cost more code.) The first long
// stretch asks whether the processor has the multiply (crcPath); the tests
// force each path in turn.
//
// A 512-bit form of the fold (VPCLMULQDQ with AVX-512, 256 bytes a step) was
// measured and left out: it made stored extraction 9-13% faster on a
// machine that has it, but cost 384 bytes of the program, which its size
// budget does not hold.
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
// sum across a block and across the four sums of 64 bytes.
enum FoldDistance { acrossBlock, acrossLanes, foldDistances };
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
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_PCLMUL)) return crcPathTable;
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

// Folds whole blocks of [from, to), at least two, into `crc`; gives the
// start of the bytes left over (fewer than a block). Past 128 bytes the four
// sums take over; one sum takes what is left after them.
__attribute__((target("pclmul,sse2"))) static const uint8_t* foldBlocks(uint16_t& crc, const uint8_t* from,
                                                                       const uint8_t* to) {
    __m128i factors = blockAt((const uint8_t*)(foldFactors + 2 * acrossBlock));
    __m128i sum = _mm_xor_si128(blockAt(from), _mm_cvtsi32_si128(crc));
    from += foldBlockBytes;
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
