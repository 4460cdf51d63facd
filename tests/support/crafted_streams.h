// Writers for the LZW code streams of methods 8, 9 and 10 that follow the
// decoders' own rules for code widths, chunks and modes, so that a test can
// say "this code, then that one" and get the exact bits. On top of them: a
// small greedy encoder of each kind (for seed members whose dictionary never
// has to reuse an entry) and the damaged streams that hostile archives and
// the slow-input measurement need.
//
// Header-only, so that the fuzz tools and the end-to-end tests share it
// without another library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/pack/run_length_encoder.h"

namespace selfext::crafted {

// Fields of n bits, least significant bit first, packed from bit 0 of each
// byte upward.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t bitCount = 0;

    void put(uint32_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i, ++bitCount) {
            if (bitCount % 8 == 0) bytes.push_back(0);
            if (value >> i & 1) bytes.back() |= (uint8_t)(1u << (bitCount % 8));
        }
    }
};

// ---- Method 10 ------------------------------------------------------------

static const uint16_t adaptivePhrases = 7935;
static const int adaptiveHistoryLength = 500;
static const int adaptiveCodeModeShare = 375;
static const uint16_t adaptiveCodeModeOffset = 256;

// Tracks mode, width and the count of assigned phrases exactly as the
// decoder does, and writes each code in the form the decoder then expects.
class AdaptiveWriter {
public:
    explicit AdaptiveWriter(uint8_t firstLiteral) {
        bits_.put(0, 1);  // the skipped bit
        bits_.put(firstLiteral, 8);
    }
    void literal(uint8_t byte) {
        if (literalMode_) {
            bits_.put(0, 1);
            bits_.put(byte, 8);
        } else {
            bits_.put(255u - byte, width_);
        }
        step(false);
    }
    void phrase(uint16_t code) {
        if (literalMode_) {
            bits_.put(1, 1);
            bits_.put(code, width_);
        } else {
            bits_.put(code + adaptiveCodeModeOffset, width_);
        }
        step(true);
    }
    void end() {
        if (literalMode_) bits_.put(1, 1);
        bits_.put(literalMode_ ? 0u : adaptiveCodeModeOffset, width_);
    }
    uint16_t lastAssigned() const { return lastAssigned_; }
    uint64_t bitCount() const { return bits_.bitCount; }
    const std::vector<uint8_t>& bytes() const { return bits_.bytes; }

private:
    void step(bool isPhrase) {
        if (history_[historyPos_]) --phraseCount_;
        history_[historyPos_] = isPhrase;
        if (isPhrase) ++phraseCount_;
        historyPos_ = (historyPos_ + 1) % adaptiveHistoryLength;
        bool wantLiteral = phraseCount_ < adaptiveCodeModeShare;
        if (wantLiteral != literalMode_) {
            literalMode_ = wantLiteral;
            limit_ = limitFor(width_);
        }
        if (lastAssigned_ < adaptivePhrases) {
            ++lastAssigned_;
            if (lastAssigned_ >= limit_) limit_ = limitFor(++width_);
        }
    }
    uint32_t limitFor(unsigned width) const {
        return (1u << width) - (literalMode_ ? 0u : adaptiveCodeModeOffset);
    }

    BitWriter bits_;
    bool history_[adaptiveHistoryLength] = {};
    int historyPos_ = 0, phraseCount_ = 0;
    bool literalMode_ = true;
    unsigned width_ = 1;
    uint32_t limit_ = 2;
    uint16_t lastAssigned_ = 0;
};

// Greedy method-10 packing of `data` (run-length coded first) for data short
// enough that the dictionary never fills; throws otherwise. Each step's new
// phrase is known only after the next match, as in the decoder.
inline std::vector<uint8_t> adaptiveEncode(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> coded = encodeRuns(data);
    if (coded.empty()) throw std::invalid_argument("adaptiveEncode needs data");
    std::map<std::string, uint16_t> phrases;
    AdaptiveWriter writer(coded[0]);
    std::string previous(1, (char)coded[0]);
    size_t at = 1;
    while (at < coded.size()) {
        std::string match(1, (char)coded[at]);
        uint16_t code = 0;
        for (size_t end = at + 2; end <= coded.size(); ++end) {
            auto found = phrases.find(std::string(coded.begin() + at, coded.begin() + end));
            if (found == phrases.end()) break;
            match.assign(coded.begin() + at, coded.begin() + end);
            code = found->second;
        }
        if (code != 0) {
            writer.phrase(code);
        } else {
            writer.literal(coded[at]);
        }
        if (writer.lastAssigned() >= adaptivePhrases) throw std::invalid_argument("data too long");
        phrases.emplace(previous + match[0], writer.lastAssigned());
        previous = match;
        at += match.size();
    }
    writer.end();
    return writer.bytes();
}

// Fills the dictionary so that every age is 4 at the first reuse: code t
// names the phrase assigned at step t - 1, so entry t's prefix is entry
// t - 2, two interleaved chains through every entry. The step after the
// fill walks all odd entries and the step before walked all even ones.
inline AdaptiveWriter adaptiveFilledDictionary() {
    AdaptiveWriter writer('A');
    writer.literal('B');
    while (writer.lastAssigned() < adaptivePhrases) writer.phrase(writer.lastAssigned());
    writer.phrase(adaptivePhrases);
    return writer;
}

// A method-10 stream whose dictionary, once full, reuses an entry that lies
// on its own prefix chain. The first search after the fill meets ages of 4
// only, goes full circle and gives back entry 2, which takes entry 7934 as
// its prefix while 7934's chain runs down to 2: a cycle. Entry 2 is then
// named `loopCodes` times; `literalsAfter` literal codes and the end code
// follow.
inline std::vector<uint8_t> adaptiveChainLoop(unsigned loopCodes = 1, unsigned literalsAfter = 0) {
    AdaptiveWriter writer = adaptiveFilledDictionary();
    for (unsigned i = 0; i < loopCodes; ++i) writer.phrase(2);
    for (unsigned i = 0; i < literalsAfter; ++i) writer.literal('C');
    writer.end();
    return writer.bytes();
}

// The full dictionary, then `literals` literal codes, each of which makes
// the decoder pick an entry to reuse: the search's cost per output byte.
inline std::vector<uint8_t> adaptiveFullThenLiterals(unsigned literals) {
    AdaptiveWriter writer = adaptiveFilledDictionary();
    for (unsigned i = 0; i < literals; ++i) writer.literal((uint8_t)('a' + i % 26));
    writer.end();
    return writer.bytes();
}

// The dictionary filled by literal codes, then enough phrase codes to
// switch to code mode, and no end code: the stream simply stops. Behind the
// end of the file every fetch gives the bits 1, and in code mode at width 13
// a value of all ones names phrase 7935, which exists.
inline std::vector<uint8_t> adaptiveFullWithoutEnd() {
    AdaptiveWriter writer('a');
    for (unsigned i = 0; writer.lastAssigned() < adaptivePhrases; ++i) writer.literal((uint8_t)('a' + i % 26));
    for (uint16_t code = 1; code <= adaptiveCodeModeShare + 10; ++code) writer.phrase(code);
    return writer.bytes();
}

// The dictionary filled by literal codes alone (short output, every entry a
// two-byte phrase), then `literals` more literal codes, each of which reuses
// an entry: the cheap way into the full-dictionary paths.
inline std::vector<uint8_t> adaptiveLiteralFill(unsigned literals) {
    AdaptiveWriter writer('a');
    for (unsigned i = 0; writer.lastAssigned() < adaptivePhrases || i < literals; ++i)
        writer.literal((uint8_t)('a' + i % 26));
    writer.end();
    return writer.bytes();
}

// ---- Methods 8 and 9 --------------------------------------------------------

static const uint16_t lzwClearCode = 256;
static const unsigned lzwStartWidth = 9;

// Tracks code width, chunk boundaries and slot assignment as the decoder
// does. A chunk holds eight codes of one width; a width change or a clear
// code closes it early, and the rest of its bytes are skipped.
class LzwWriter {
public:
    // maxWidth 13 for method 9; method 8 writes it as its leading byte.
    LzwWriter(bool method8, unsigned maxWidth) : tableLimit_(1u << maxWidth), maxWidth_(maxWidth) {
        if (method8) out_.push_back((uint8_t)maxWidth);
    }
    void first(uint16_t code) { put(code); }
    void code(uint16_t value) {
        put(value);
        if (nextFree_ < tableLimit_) {
            ++nextFree_;
            if (nextFree_ > widthLimit_) {
                closeChunk();
                ++width_;
                widthLimit_ = width_ == maxWidth_ ? tableLimit_ : (1u << width_) - 1;
            }
        }
    }
    void clear() {
        put(lzwClearCode);
        closeChunk();
        nextFree_ = 256;
        width_ = lzwStartWidth;
        widthLimit_ = (1u << lzwStartWidth) - 1;
    }
    uint32_t nextFree() const { return nextFree_; }
    // The stream: whole chunks, the last one cut to the bytes it uses.
    std::vector<uint8_t> finish() {
        std::vector<uint8_t> result = out_;
        result.insert(result.end(), chunk_.bytes.begin(), chunk_.bytes.end());
        return result;
    }

private:
    void put(uint16_t value) {
        chunk_.put(value, width_);
        if (++codesInChunk_ == 8) closeChunk();
    }
    void closeChunk() {
        if (codesInChunk_ == 0) return;
        chunk_.bytes.resize(width_, 0);
        out_.insert(out_.end(), chunk_.bytes.begin(), chunk_.bytes.end());
        chunk_ = BitWriter{};
        codesInChunk_ = 0;
    }

    std::vector<uint8_t> out_;
    BitWriter chunk_;
    unsigned codesInChunk_ = 0;
    uint32_t tableLimit_;
    unsigned maxWidth_;
    unsigned width_ = lzwStartWidth;
    uint32_t widthLimit_ = (1u << lzwStartWidth) - 1;
    uint32_t nextFree_ = 257;
};

// Greedy LZW packing (run-length coded first for method 8). Slots are
// assigned until the table is full and never cleared.
inline std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& data, bool method8,
                                      unsigned maxWidth = 13) {
    std::vector<uint8_t> coded = method8 ? encodeRuns(data) : data;
    LzwWriter writer(method8, maxWidth);
    if (coded.empty()) return writer.finish();
    std::map<std::string, uint16_t> slots;
    writer.first(coded[0]);
    std::string previous(1, (char)coded[0]);
    size_t at = 1;
    while (at < coded.size()) {
        std::string match(1, (char)coded[at]);
        uint16_t code = coded[at];
        for (size_t end = at + 2; end <= coded.size(); ++end) {
            auto found = slots.find(std::string(coded.begin() + at, coded.begin() + end));
            if (found == slots.end()) break;
            match.assign(coded.begin() + at, coded.begin() + end);
            code = found->second;
        }
        uint32_t slot = writer.nextFree();
        writer.code(code);
        if (slot < (1u << maxWidth)) slots.emplace(previous + match[0], (uint16_t)slot);
        previous = match;
        at += match.size();
    }
    return writer.finish();
}

// A method-9 stream whose codes chain through slots that were never
// assigned: code 400 arrives while slot 257 is next, so slot 258 takes 400
// as its prefix; naming 258 then walks into slot 400 before it exists.
// With `closeCycle` the stream goes on until slot 400 is assigned with 258
// as its prefix and then names 400 `cycleCodes` times: 258 -> 400 -> 258 ...
inline std::vector<uint8_t> lzwUnassignedChain(bool closeCycle, unsigned cycleCodes = 1) {
    LzwWriter writer(false, 13);
    writer.first('A');
    writer.code(400);  // above nextFree: previous string and its first byte
    writer.code('B');  // slot 258 = (400, 'B')
    if (!closeCycle) {
        writer.code(258);
        return writer.finish();
    }
    while (writer.nextFree() < 399) writer.code('C');
    writer.code(258);  // slot 399; the next slot, 400, takes 258 as prefix
    writer.code('D');  // slot 400 = (258, 'D')
    for (unsigned i = 0; i < cycleCodes; ++i) writer.code(400);
    writer.code('E');
    return writer.finish();
}

}  // namespace selfext::crafted
