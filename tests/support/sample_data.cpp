#include "tests/support/sample_data.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace selfext::test {

namespace {

using Random = std::mt19937;

unsigned below(Random& random, unsigned bound) { return static_cast<unsigned>(random() % bound); }

// A rank below `size` whose octave [2^k - 1, 2^(k+1) - 1) is drawn evenly:
// rank r comes about 1/r as often as rank 0 does, as words of real text do.
unsigned skewedRank(Random& random, unsigned size) {
    unsigned octaves = 0;
    while ((2u << octaves) - 1 < size) ++octaves;
    unsigned low = (1u << below(random, octaves + 1)) - 1;
    return std::min(size - 1, low + below(random, low + 1));
}

void append(Bytes& bytes, const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

// The words of the text: the most common ones first, as written, then words
// built from syllables, a few of them with a letter whose UTF-8 form holds
// 0x90 (C3 90 and C5 90, written in octal).
const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> list = {
            "the", "of", "a", "to", "and", "is", "in", "for", "const", "return", "if", "that", "uint8_t",
            "int", "size_t", "std::vector", "void", "auto", "else", "while", "static", "bytes", "length", "code",
            "table", "member", "archive", "stream", "buffer", "width", "entry", "\303\220ata", "\305\220rs"};
        static const char* const syllables[] = {"ab", "ex", "con", "tion", "pre", "re", "in", "st", "ar", "ment",
                                                "ing", "er", "ly", "un", "de", "com", "pro", "al", "ic", "ous",
                                                "ter", "ver", "ble", "ist", "ate", "per", "dis", "ful", "ness",
                                                "\303\220o"};
        Random random(97);
        while (list.size() < 3000) {
            std::string word;
            for (unsigned n = 1 + below(random, 4); n != 0; --n) word += syllables[below(random, std::size(syllables))];
            if (below(random, 6) == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            list.push_back(word);
        }
        return list;
    }();
    return words;
}

std::string numberText(Random& random) {
    static const char digits[] = "0123456789ABCDEF";
    if (below(random, 3) != 0) return std::to_string(random() % 100000);
    std::string hex = "0x";
    for (int i = 0; i < 4; ++i) hex += digits[below(random, 16)];
    return hex;
}

std::string textLine(Random& random) {
    static const char* const separators[] = {" ", " ", " ", " ", " ", ", ", "(", ") ", ". ", " = ", "::", "->", "; "};
    if (below(random, 10) == 0) return "\n";
    std::string line(4 * below(random, 4), ' ');
    if (below(random, 40) == 0) {
        // Drawn one by one: the order in which a call's arguments are
        // evaluated differs between compilers and targets, and the data must
        // be the same bytes everywhere.
        const char rule = below(random, 2) ? '-' : '=';
        const size_t ruleLength = 60 + below(random, 17);
        return line + "// " + std::string(ruleLength, rule) + "\n";
    }
    if (below(random, 8) == 0) line += "// ";
    const size_t end = line.size() + 30 + below(random, 60);
    while (line.size() < end) {
        line += below(random, 16) == 0 ? numberText(random) : vocabulary()[skewedRank(random, vocabulary().size())];
        line += separators[below(random, std::size(separators))];
    }
    return line + "\n";
}

// --- Parts of binaryLike ---------------------------------------------------------

void putLittleEndian(Bytes& bytes, uint64_t value, unsigned length) {
    for (unsigned i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Instructions of a few common shapes, the common shapes far more often:
// fixed opcode bytes with a small displacement (d) or a nearby 32-bit
// offset (r, one of a few hundred) behind them.
void putCode(Random& random, Bytes& bytes, size_t length) {
    static const char* const shapes[] = {"48 89 45 d", "48 8b 7d d", "e8 r",      "89 c7", "31 c0",    "0f 84 r",
                                         "74 d",       "48 83 ec d", "8b 05 r",   "c3",    "55",       "48 8d 35 r",
                                         "41 54",      "5d",         "66 0f 1f 44 00 00", "e9 r", "85 c0", "75 d"};
    const size_t end = bytes.size() + length;
    while (bytes.size() < end) {
        const char* shape = shapes[skewedRank(random, std::size(shapes))];
        for (const char* at = shape; *at;) {
            if (*at == 'd') {
                bytes.push_back(static_cast<uint8_t>(8 * below(random, 16)));
                ++at;
            } else if (*at == 'r') {
                putLittleEndian(bytes, static_cast<uint32_t>(16 * static_cast<int32_t>(below(random, 256)) - 2048), 4);
                ++at;
            } else {
                bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(at, 2), nullptr, 16)));
                at += 2;
            }
            while (*at == ' ') ++at;
        }
    }
}

// Offsets that grow by a fixed stride with a little jitter, 4 or 8 bytes each.
void putTable(Random& random, Bytes& bytes) {
    unsigned size = below(random, 2) ? 4 : 8;
    uint64_t value = size == 8 ? 0x400000 + 16 * below(random, 65536) : below(random, 1u << 20);
    unsigned stride = 1u << (2 + below(random, 6));
    for (unsigned n = 64 + below(random, 960); n != 0; --n) {
        putLittleEndian(bytes, value + below(random, 4), size);
        value += stride;
    }
}

// Padding of one byte value, mostly short and now and then thousands long.
void putPadding(Random& random, Bytes& bytes) {
    static const uint8_t fill[] = {0x00, 0x00, 0x90, 0xCC, 0xFF};
    unsigned length = below(random, 4) == 0 ? 256 + below(random, 3000) : 1 + below(random, 64);
    bytes.insert(bytes.end(), length, fill[below(random, std::size(fill))]);
}

// NUL-terminated names, as a symbol table holds them.
void putStrings(Random& random, Bytes& bytes) {
    for (unsigned n = 8 + below(random, 56); n != 0; --n) {
        append(bytes, vocabulary()[skewedRank(random, vocabulary().size())]);
        if (below(random, 2)) append(bytes, "_" + vocabulary()[below(random, vocabulary().size())]);
        bytes.push_back(0);
    }
}

// Records of sixteen bytes: a growing number, a flag, zeros and a size.
void putRecords(Random& random, Bytes& bytes) {
    uint16_t number = static_cast<uint16_t>(random());
    for (unsigned n = 16 + below(random, 240); n != 0; --n) {
        putLittleEndian(bytes, number++, 2);
        bytes.push_back(static_cast<uint8_t>(1u << below(random, 8)));
        bytes.insert(bytes.end(), 9, 0);
        putLittleEndian(bytes, below(random, 1u << 16), 4);
    }
}

}  // namespace

Bytes randomBytes(size_t length, unsigned seed) {
    Random random(seed);
    Bytes bytes(length);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

Bytes textLike(size_t length, unsigned seed) {
    Random random(seed);
    Bytes text;
    text.reserve(length + 256);
    while (text.size() < length) append(text, textLine(random));
    text.resize(length);
    return text;
}

Bytes binaryLike(size_t length, unsigned seed) {
    Random random(seed);
    Bytes bytes;
    bytes.reserve(length + 16384);
    while (bytes.size() < length) {
        switch (below(random, 10)) {
            case 0: case 1: case 2: case 3: putCode(random, bytes, 256 + below(random, 4096)); break;
            case 4: putTable(random, bytes); break;
            case 5: putPadding(random, bytes); break;
            case 6: case 7: putStrings(random, bytes); break;
            case 8: putRecords(random, bytes); break;
            default: {
                // Drawn one by one, as in textLine.
                const unsigned seed = random();
                Bytes noise = randomBytes(256 + below(random, 2048), seed);
                bytes.insert(bytes.end(), noise.begin(), noise.end());
            }
        }
    }
    bytes.resize(length);
    return bytes;
}

Bytes joinedFiles(const std::vector<std::string>& paths) {
    Bytes bytes;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + path);
        bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), {});
    }
    return bytes;
}

std::vector<std::string> projectSourcePaths(const std::string& sourceDirectory) {
    namespace fs = std::filesystem;
    static const char* const folders[] = {"driver", "stream", "console", "decode", "platform",
                                          "tools",  "tests",  "fuzz",    "bench",  "doc"};
    static const char* const extensions[] = {".cpp", ".h", ".md", ".cmake", ".txt"};
    std::vector<std::string> paths = {sourceDirectory + "/README.md", sourceDirectory + "/CMakeLists.txt"};
    for (const char* folder : folders) {
        fs::path root = fs::path(sourceDirectory) / folder;
        if (!fs::is_directory(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && std::find(std::begin(extensions), std::end(extensions), extension) !=
                                               std::end(extensions))
                paths.push_back(entry.path().string());
        }
    }
    std::sort(paths.begin() + 2, paths.end());
    return paths;
}

}  // namespace selfext::test
