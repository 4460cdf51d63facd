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

// The part of the writer's state that changes with every code: a plain
// record, so that the greedy encoder's loop keeps a copy of it in its own
// locals (registers) from code to code. Held in the writer, every byte of
// output it stores could alias any member, and each code would load and
// store them all again. The history of code kinds stays an array apart.
struct AdaptiveStreamState {
    uint8_t* cursor = nullptr;   // where the next whole byte goes
    uint8_t* roomEnd = nullptr;  // cursor may stand at most here: eight bytes from it are writable
    uint64_t pending = 0;        // bits not yet gathered into whole bytes, low bits first
    unsigned pendingCount = 0;
    bool literalMode = true;
    unsigned codeWidth = 1;
    uint16_t widthLimit = 2;
    uint16_t lastAssigned = 0;
    unsigned historyPos = 0;
    int phraseCount = 0;
    uint64_t codes = 0;    // codes of the main loop
    uint64_t phrases = 0;  // of them phrase codes
};

inline uint16_t widthLimitFor(unsigned width, bool literalMode) {
    return static_cast<uint16_t>((1u << width) - (literalMode ? 0 : codeModeOffset));
}

// Adds the low `count` bits of `value` (count at most 14, the flag and the
// widest code) to the stream: all eight bytes of pending go out at once and
// the whole ones are kept, with no test per byte. pending never holds more
// than 21 bits here, so every shift is under 64. The caller makes room again
// once the cursor has passed roomEnd.
inline void putStreamBits(AdaptiveStreamState& s, uint32_t value, unsigned count) {
    s.pending |= static_cast<uint64_t>(value & ((1u << count) - 1)) << s.pendingCount;
    s.pendingCount += count;
    std::memcpy(s.cursor, &s.pending, sizeof s.pending);
    s.cursor += s.pendingCount / 8;
    s.pending >>= s.pendingCount & ~7u;
    s.pendingCount &= 7;
}

// Writes one code and does the decoder's bookkeeping after it: history,
// mode, width, assignment. Gives the entry the decoder assigns in this step,
// or 0 when the dictionary is full and the entry to reuse must be searched.
// In literal mode a flag (0 literal, 1 phrase) and then the byte in 8 bits
// or the code in the code width; in code mode one field of the code width:
// 255 - byte, or code + 256. The encoder's literals and phrases follow no
// pattern, so the form is picked without a branch. `switches` counts the
// mode switches (to code mode, to literal mode).
inline uint16_t writeStreamCode(AdaptiveStreamState& s, uint8_t* history, uint64_t* switches, bool isPhrase,
                                uint16_t byteOrCode) {
    const uint32_t value = byteOrCode;
    const uint32_t flagged = value << 1 | static_cast<uint32_t>(isPhrase);
    const unsigned flaggedBits = 1 + (isPhrase ? s.codeWidth : adaptiveLiteralBits);
    const uint32_t shifted = isPhrase ? value + codeModeOffset : 255u - value;
    putStreamBits(s, s.literalMode ? flagged : shifted, s.literalMode ? flaggedBits : s.codeWidth);
    ++s.codes;
    s.phrases += isPhrase;

    s.phraseCount += static_cast<int>(isPhrase) - history[s.historyPos];
    history[s.historyPos] = isPhrase;
    s.historyPos = s.historyPos + 1 == modeHistoryLength ? 0 : s.historyPos + 1;
    const bool wantLiteral = s.phraseCount < codeModePhraseCount;
    if (wantLiteral != s.literalMode) {
        s.literalMode = wantLiteral;
        s.widthLimit = widthLimitFor(s.codeWidth, s.literalMode);
        ++switches[s.literalMode];
    }
    if (s.lastAssigned == adaptiveDictionarySize) return 0;
    ++s.lastAssigned;
    if (s.lastAssigned >= s.widthLimit && s.codeWidth < adaptiveLargestWidth)
        s.widthLimit = widthLimitFor(++s.codeWidth, s.literalMode);
    return s.lastAssigned;
}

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
    // Either of the two, with the kind as a value.
    uint16_t writeCode(bool isPhrase, uint16_t byteOrCode) {
        const uint16_t assigned = writeStreamCode(state_, history_, switches_, isPhrase, byteOrCode);
        if (state_.cursor > state_.roomEnd) makeRoom(state_);
        return assigned;
    }
    // The end code, zero bits to the end of the byte and one more 0x00 byte,
    // so that the end code begins before the stream's last byte.
    std::vector<uint8_t> finish();

    // The greedy encoder's loop: it takes a copy of the state, writes with
    // writeStreamCode into that copy and history(), calls makeRoom on the
    // copy once its cursor has passed roomEnd, and hands it back with
    // resume before any other call.
    const AdaptiveStreamState& state() const { return state_; }
    uint8_t* history() { return history_; }
    uint64_t* switches() { return switches_; }
    void resume(const AdaptiveStreamState& state) { state_ = state; }
    // Lengthens the output by a step within its reserved space, so that
    // only bytes about to be written are cleared first, and moves the
    // state's cursor and roomEnd with it.
    void makeRoom(AdaptiveStreamState& state);

    bool literalMode() const { return state_.literalMode; }
    unsigned codeWidth() const { return state_.codeWidth; }
    uint16_t lastAssigned() const { return state_.lastAssigned; }
    uint64_t bitsWritten() const { return bitsWrittenIn(state_); }
    uint64_t bitsWrittenIn(const AdaptiveStreamState& state) const {
        return 8 * static_cast<uint64_t>(state.cursor - out_.data()) + state.pendingCount;
    }
    AdaptiveLzwStats stats() const;

private:
    // out_ is kept at least spareBytes longer than the whole bytes
    // written, so that putStreamBits can always store all eight bytes of
    // pending at the cursor.
    static const size_t spareBytes = sizeof(uint64_t);
    std::vector<uint8_t> out_;
    AdaptiveStreamState state_;
    uint8_t history_[historyLength] = {};  // 1 for a phrase code
    uint64_t switches_[2] = {};            // to code mode, to literal mode
    uint64_t endCodeBit_ = 0;
    bool endedInCodeMode_ = false;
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
