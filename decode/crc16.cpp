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
// end. (Eight sums were no faster here and cost more code.)
#include "decode/crc16.h"

// The folding needs x86's carry-less multiply and the SSE registers;
// elsewhere every stretch takes the byte table. MS-DOS never enables SSE.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(SELFEXT_MSDOS)
#define SELFEXT_CRC_FOLDING 1
#include <cpuid.h>
#include <wmmintrin.h>
#endif

uint16_t crcTable[256];

#if SELFEXT_CRC_FOLDING
static const unsigned foldBlockBytes = 16;
static const unsigned foldHighPower = 191;  // for the block's first half
static const unsigned foldLowPower = 127;   // for its second half
// Four sums run side by side, each carried across the blocks of the other
// three as well: 64 bytes a step, so its powers of x are 384 higher.
static const unsigned foldLanes = 4;
static const unsigned foldLaneBytes = foldLanes * foldBlockBytes;
static const unsigned bitsPerByte = 8;
static const unsigned wideFoldExtra = bitsPerByte * (foldLaneBytes - foldBlockBytes);
// x^0 in a reflected 16-bit register, and the shift that puts such a register
// at the top of a reflected 64-bit operand.
static const uint16_t reflectedOne = 0x8000;
static const unsigned reflectedOperandShift = 48;
// Multiplies the low halves (0x00) or the high halves (0x11) of the operands.
static const int lowHalves = 0x00;
static const int highHalves = 0x11;

static uint64_t foldFactors[4];  // 16 bytes apart, then 64
enum FoldState : uint8_t { foldNotAsked, foldAbsent, foldPresent };
static FoldState foldState;
#endif

// The reflected register `r` times x^n mod P, one round per power, with no
// branch on the bit shifted out.
static uint16_t timesPowerOfX(uint16_t r, unsigned n) {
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
static bool canFold() {
    if (foldState == foldNotAsked) {
        foldFactors[0] = (uint64_t)timesPowerOfX(reflectedOne, foldHighPower) << reflectedOperandShift;
        foldFactors[1] = (uint64_t)timesPowerOfX(reflectedOne, foldLowPower) << reflectedOperandShift;
        foldFactors[2] = (uint64_t)timesPowerOfX(reflectedOne, foldHighPower + wideFoldExtra) << reflectedOperandShift;
        foldFactors[3] = (uint64_t)timesPowerOfX(reflectedOne, foldLowPower + wideFoldExtra) << reflectedOperandShift;
        unsigned eax, ebx, ecx, edx;
        foldState = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_PCLMUL) ? foldPresent : foldAbsent;
    }
    return foldState == foldPresent;
}
#endif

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
    __m128i factors = blockAt((const uint8_t*)foldFactors);
    __m128i sum = _mm_xor_si128(blockAt(from), _mm_cvtsi32_si128(crc));
    from += foldBlockBytes;
    if (to - from >= (long)(2 * foldLaneBytes)) {
        __m128i wideFactors = blockAt((const uint8_t*)(foldFactors + 2));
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
#if SELFEXT_CRC_FOLDING
    if (to - from >= (long)(2 * foldBlockBytes) && canFold()) from = foldBlocks(crc, from, to);
#endif
    for (; from != to; ++from) crc = crc16Update(crc, *from);
    return crc;
}
