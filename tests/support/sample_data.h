// Test data that the tests make themselves: deterministic generators of
// text-like and binary-like bytes, and the project's own files as real data.
//
// The generators draw from std::mt19937, whose output the C++ standard fixes,
// and take nothing from a distribution class, whose output it does not: the
// same seed gives the same bytes with every compiler and library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace selfext::test {

using Bytes = std::vector<uint8_t>;

// A file's name and contents.
struct Sample {
    std::string name;
    Bytes data;
};

// Bytes with no structure at all, which no method packs.
Bytes randomBytes(size_t length, unsigned seed);

// Text like source code and prose: indented lines of words drawn from a
// vocabulary of a few thousand, common words far more often than rare ones,
// with punctuation, numbers, comment rulers (runs for the run-length stage)
// and now and then a UTF-8 word that holds the byte 0x90.
Bytes textLike(size_t length, unsigned seed);

// Bytes like a program file: machine-code-like stretches with varying
// operands, tables of little-endian offsets, zero and 0x90 padding of every
// length, strings, and stretches of noise as packed data would be. The
// noise makes an adaptive coder fall back to literals and a clearing LZW
// coder start its table afresh.
Bytes binaryLike(size_t length, unsigned seed);

// The files at `paths`, joined in the order given.
Bytes joinedFiles(const std::vector<std::string>& paths);

// The project's own sources and documents under `sourceDirectory`, in
// sorted order of their paths: real text, but not the same from one version
// of the project to the next.
std::vector<std::string> projectSourcePaths(const std::string& sourceDirectory);

// The two large files of the round trips, made once per test program:
// TEXT.TXT, the project's sources followed by generated text, and
// BINARY.BIN, the built program and tools followed by generated binary
// bytes. Each is large enough that the LZW tables fill and are cleared or
// reused many times over, that method 10 switches between its modes and
// that the code width reaches 13 bits; the tests that use them check this.
// Defined with the build's paths in run_program.cpp.
const std::vector<Sample>& largeSamples();

}  // namespace selfext::test
