// LZW packing for methods 8 and 9: the code stream that the program's
// decoder reads, codes of 9 bits up to a maximum width packed least
// significant bit first in groups of as many bytes as the width.
//
// The encoder follows the decoder's own bookkeeping of slots and widths, so
// a width change comes exactly where the decoder makes it. It writes the
// kind of stream as Unix `compress -bN` writes behind its 3-byte header.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace selfext {

// The code stream of `input` with codes of 9 up to `maxWidth` (9 to 13) bits.
// Empty input gives an empty stream: the decoder finds no first code and
// emits nothing.
std::vector<uint8_t> encodeLzw(const std::vector<uint8_t>& input, int maxWidth);

// The size of encodeLzw's stream, counted without writing it.
size_t encodedLzwSize(const std::vector<uint8_t>& input, int maxWidth);

// encodedLzwSize, or SIZE_MAX where the stream comes out larger than
// `limit` bytes: the count stops as soon as it has passed `limit` (read as
// it goes, so another thread may lower it meanwhile).
size_t encodedLzwSizeBelow(const std::vector<uint8_t>& input, int maxWidth, const std::atomic<size_t>& limit);

// The code stream of the tight encoder (tools/pack/lzw_tight.cpp), which
// may come out larger than encodeLzw's on data that does not pack.
std::vector<uint8_t> encodeLzwTight(const std::vector<uint8_t>& input, int maxWidth);

// A method 9 member's data: the code stream with 13-bit codes at most.
std::vector<uint8_t> packMethod9(const std::vector<uint8_t>& data);

// A method 8 member's data: the byte maxWidth (9 to 13), then the code stream
// of the run-length coded data. Empty data gives the byte alone.
std::vector<uint8_t> packMethod8(const std::vector<uint8_t>& data, int maxWidth = 12);

// The same packings searched for a smaller parse and better clear points
// (the tight encoder); never larger than packMethod9's and packMethod8's.
std::vector<uint8_t> packMethod9Tight(const std::vector<uint8_t>& data);
std::vector<uint8_t> packMethod8Tight(const std::vector<uint8_t>& data, int maxWidth = 12);

}  // namespace selfext
