// A small width rule rather than the C library's wcwidth, whose answer
// depends on the locale the tool happens to run in: East Asian wide and
// full-width characters and emoji take two cells, combining marks and
// zero-width characters none, everything else one.
#include "tools/make/display_width.h"

#include <cstdint>

namespace selfext {

namespace {

struct Range {
    uint32_t first, last;
};

const Range zeroWidth[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},
};

const Range doubleWidth[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

template <size_t N>
bool within(const Range (&ranges)[N], uint32_t code) {
    for (const Range& range : ranges)
        if (code >= range.first && code <= range.last) return true;
    return false;
}

// The length in bytes of the UTF-8 sequence that `lead` starts, or 0 when
// no sequence starts with it (a continuation byte, or a byte never used).
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead < 0xE0) return 2;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xF0 && lead < 0xF5) return 4;
    return 0;
}

// The code point of the UTF-8 sequence at `text[at]`, with its length in
// bytes; length 0 when no whole, valid sequence starts there.
uint32_t decodeAt(const std::string& text, size_t at, size_t& length) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    length = sequenceLength(lead);
    if (length == 0 || at + length > text.size()) {
        length = 0;
        return 0;
    }
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            length = 0;
            return 0;
        }
        code = code << 6 | (next & 0x3F);
    }
    return code;
}

}  // namespace

size_t displayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t at = 0; at < text.size();) {
        size_t length;
        uint32_t code = decodeAt(text, at, length);
        if (length == 0) {
            ++width;
            ++at;
            continue;
        }
        width += within(zeroWidth, code) ? 0 : within(doubleWidth, code) ? 2 : 1;
        at += length;
    }
    return width;
}

std::string padded(const std::string& text, size_t width) {
    size_t used = displayWidth(text);
    return used >= width ? text : text + std::string(width - used, ' ');
}

}  // namespace selfext
