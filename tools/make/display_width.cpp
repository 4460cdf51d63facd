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

// The least code point that a sequence of each length may encode: one
// below it is overlong, the same character written in more bytes.
const uint32_t leastOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
const uint32_t lastCodePoint = 0x10FFFF;
const uint32_t firstSurrogate = 0xD800, lastSurrogate = 0xDFFF;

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
    if (code < leastOfLength[length] || code > lastCodePoint || (code >= firstSurrogate && code <= lastSurrogate))
        length = 0;
    return code;
}

void appendUtf8(std::string& text, uint32_t code) {
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | code >> 6);
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | code >> 12);
        text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The control characters that no name may send to a terminal: the same
// that the program hides (C0, DEL, C1), here as code points.
bool isControlCharacter(uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Code page 437's characters 0x80 to 0xFF, as the Unicode code points that
// Windows maps them to.
const uint16_t codePage437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// `text` shown with each byte that is no part of valid UTF-8 given to
// `showInvalid`, and every control character as '?'.
template <typename ShowInvalid>
std::string shown(const std::string& text, ShowInvalid showInvalid) {
    std::string result;
    for (size_t at = 0; at < text.size();) {
        size_t length;
        uint32_t code = decodeAt(text, at, length);
        if (length == 0) {
            showInvalid(result, static_cast<unsigned char>(text[at++]));
            continue;
        }
        if (isControlCharacter(code))
            result += '?';
        else
            result.append(text, at, length);
        at += length;
    }
    return result;
}

}  // namespace

bool isValidUtf8(const std::string& text) {
    for (size_t at = 0, length = 0; at < text.size(); at += length)
        if (decodeAt(text, at, length), length == 0) return false;
    return true;
}

std::string printableName(const std::string& name) {
    if (isValidUtf8(name)) return shown(name, [](std::string&, unsigned char) {});
    std::string result;
    for (unsigned char c : name) {
        if (c >= 0x80)
            appendUtf8(result, codePage437High[c - 0x80]);
        else
            result += isControlCharacter(c) ? '?' : static_cast<char>(c);
    }
    return result;
}

std::string printablePath(const std::string& path) {
    return shown(path, [](std::string& result, unsigned char c) {
        const char digits[] = "0123456789ABCDEF";
        result += std::string("\\x") + digits[c >> 4] + digits[c & 0xF];
    });
}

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
