// Packing with method 10, the adaptive LZW method: the code stream writer and
// the greedy encoder built on it.
//
// The decoder rebuilds its dictionary from the codes alone, so the encoder
// keeps a copy that changes step for step exactly as the decoder's does: the
// same entry numbers, the same ages, the same choice of entry to reuse once
// all 7935 are assigned. The writer keeps the other half of that state, the
// mode, the code width and the count of assigned entries, which fix how each
// code is written. It is public so that tests can write streams code by code,
// damaged ones included.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "format/archive_format.h"

namespace selfext {

// Counters that show which paths of the method a packed stream went through.
struct AdaptiveLzwStats {
    uint64_t literals = 0;               // literal codes of the main loop (the first byte excluded)
    uint64_t phrases = 0;                // phrase codes
    uint64_t switchesToCodeMode = 0;
    uint64_t switchesToLiteralMode = 0;
    unsigned maximumWidth = 0;           // widest code width in force
    uint64_t entriesReused = 0;          // steps that replaced an entry of the full dictionary
    uint64_t fullCircleSearches = 0;     // reuse searches that looked at every entry
    size_t longestPhrase = 0;            // bytes in the longest string of one code
    uint64_t endCodeBit = 0;             // the bit of the stream at which the end code begins
    bool endedInCodeMode = false;
};

// Writes a method-10 bit stream code by code, tracking the mode, the width
// and the count of assigned entries as the decoder does. It does not know
// the dictionary's contents: the caller decides which codes make sense.
class AdaptiveCodeWriter {
public:
    static const uint16_t dictionarySize = adaptiveDictionarySize;
    static const unsigned historyLength = modeHistoryLength;  // codes whose kind decides the mode

    // Starts the stream: the unread bit and the first byte. `expectedBytes`
    // reserves the output buffer's space up front (no page of it is touched
    // before it is written); it grows past that when needed.
    explicit AdaptiveCodeWriter(uint8_t firstByte, size_t expectedBytes = 0);

    // Each gives the entry that the decoder assigns in this code's step, or
    // 0 when the dictionary is full and the entry to reuse must be searched.
    uint16_t writeLiteral(uint8_t byte) { return writeCode(false, byte); }
    uint16_t writePhrase(uint16_t code) { return writeCode(true, code); }  // any value that fits the width
    // Either of the two, with the kind as a value: the encoder's literals and
    // phrases follow no pattern, so the form is picked without a branch.
    uint16_t writeCode(bool isPhrase, uint16_t byteOrCode);
    // The end code, zero bits to the end of the byte and one more 0x00 byte,
    // so that the end code begins before the stream's last byte.
    std::vector<uint8_t> finish();

    bool literalMode() const { return literalMode_; }
    unsigned codeWidth() const { return codeWidth_; }
    uint16_t lastAssigned() const { return lastAssigned_; }
    uint64_t bitsWritten() const { return bitCount_; }
    const AdaptiveLzwStats& stats() const { return stats_; }

private:
    // Stores all eight bytes of pending_ and keeps the whole ones: no test
    // per byte, and one test of the room left per code. Inline, as the
    // encoder calls it for every code.
    void putBits(uint32_t value, unsigned count) {
        // count is at most 14 (flag and widest code), so pending_ never holds
        // more than 21 bits here and every shift below is under 64.
        pending_ |= static_cast<uint64_t>(value & ((1u << count) - 1)) << pendingCount_;
        pendingCount_ += count;
        bitCount_ += count;
        std::memcpy(out_.data() + used_, &pending_, sizeof pending_);
        used_ += pendingCount_ / 8;
        pending_ >>= pendingCount_ & ~7u;
        pendingCount_ &= 7;
        if (out_.size() - used_ < spareBytes) makeRoom();
    }
    // Lengthens out_ by a step within its reserved space, so that only
    // bytes about to be written are cleared first.
    void makeRoom();
    uint16_t endStep(bool isPhrase);

    // out_ is kept at least spareBytes longer than the used_ bytes, so that
    // putBits can always store all eight bytes of pending_ at used_.
    static const size_t spareBytes = sizeof(uint64_t);
    std::vector<uint8_t> out_;
    size_t used_ = 0;
    uint64_t pending_ = 0;    // bits not yet gathered into whole bytes, low bits first
    unsigned pendingCount_ = 0;
    uint64_t bitCount_ = 0;
    bool literalMode_ = true;
    unsigned codeWidth_ = 1;
    uint16_t widthLimit_ = 2;
    uint16_t lastAssigned_ = 0;
    uint8_t history_[historyLength] = {};  // 1 for a phrase code
    unsigned historyPos_ = 0;
    int phraseCount_ = 0;
    AdaptiveLzwStats stats_;
};

// The packed data of one member from its run-length coded bytes (not empty).
std::vector<uint8_t> encodeAdaptiveLzw(const std::vector<uint8_t>& runCoded, AdaptiveLzwStats* stats = nullptr);

// encodeAdaptiveLzw that gives up, and gives an empty result, as soon as
// the stream holds `bitLimit` bits (read as it goes, so another thread may
// lower it meanwhile): its packed data would then be more than
// bitLimit / 8 bytes. Otherwise the same bytes as encodeAdaptiveLzw.
std::vector<uint8_t> encodeAdaptiveLzwBelow(const std::vector<uint8_t>& runCoded, const std::atomic<uint64_t>& bitLimit);

// encodeRuns, then encodeAdaptiveLzw. `data` must not be empty: a method-10
// stream always yields at least one byte, so an empty file is stored instead.
std::vector<uint8_t> packMethod10(const std::vector<uint8_t>& data, AdaptiveLzwStats* stats = nullptr);
// The same for the `size` bytes at `data` (at least one).
std::vector<uint8_t> packMethod10(const uint8_t* data, size_t size, AdaptiveLzwStats* stats = nullptr);

// The run-length coded bytes that packMethod10 packs for the `size` bytes
// at `data`: coded a block at a time, a run that crosses a block's end cut
// there. encodeAdaptiveLzw of them gives packMethod10's bytes.
std::vector<uint8_t> encodeRunsAsPacked(const uint8_t* data, size_t size);

// The same packing searched for a smaller parse (the tight encoder); never
// larger than packMethod10's, and as slow as about three of them.
std::vector<uint8_t> packMethod10Tight(const uint8_t* data, size_t size);

// Puts up to `room` more bytes of an input at `to` and gives their count,
// or 0 at the input's end.
using InputSource = std::function<size_t(uint8_t* to, size_t room)>;
// packMethod10 of the bytes `source` gives, taken a block at a time as the
// encoder goes, so that a file is packed as it is read and never stands in
// memory whole; the same bytes give the same packed data as in memory.
// `expectedSize`, the input's size as far as it is known, sizes the output
// up front. Empty when the source gives no byte at all.
std::vector<uint8_t> packMethod10(const InputSource& source, size_t expectedSize, AdaptiveLzwStats* stats = nullptr);

}  // namespace selfext
