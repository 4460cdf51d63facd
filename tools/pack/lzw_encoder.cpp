// LZW packing for methods 8 and 9: the greedy encoder (the default) and the
// public entry points; the tight encoder is in lzw_tight.cpp, the pieces
// both use in lzw_stream.h.
//
// Once the table is full, the compression ratio is checked every
// `ratioCheckGap` input bytes; when it has not improved since the last check
// a clear code starts a fresh table.
#include "tools/pack/lzw_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tools/pack/lzw_stream.h"
#include "tools/pack/run_length_encoder.h"
#include "tools/pack/table_cache.h"
#include "tools/pack/task_pool.h"

namespace selfext {

using namespace lzw;

namespace {

constexpr size_t ratioCheckGap = 10000;
constexpr unsigned ratioScale = 256;

class Encoder {
public:
    Encoder(std::vector<uint8_t>& out, int maxWidth, Dictionary& dictionary)
        : out_(out), stream_(maxWidth, out), dictionary_(dictionary) {}

    void encode(const std::vector<uint8_t>& input) {
        if (input.empty()) return;
        uint16_t string = input[0];
        for (size_t i = 1; i < input.size(); ++i) {
            uint8_t byte = input[i];
            size_t slot = dictionary_.find(string, byte);
            if (dictionary_.holds(slot)) {
                string = dictionary_.code(slot);
                continue;
            }
            stream_.sendCode(string);
            if (!stream_.tableFull())
                dictionary_.insert(slot, string, byte, static_cast<uint16_t>(stream_.nextFree++));
            else if (i >= checkpoint_)
                checkRatio(i);
            string = byte;
        }
        stream_.sendCode(string);
        stream_.writer.finish();
    }

private:
    void checkRatio(size_t bytesIn) {
        checkpoint_ = bytesIn + ratioCheckGap;
        uint64_t bytesOut = std::max<uint64_t>(1, out_.size());
        uint64_t ratio = static_cast<uint64_t>(bytesIn) * ratioScale / bytesOut;
        if (ratio > bestRatio_) {
            bestRatio_ = ratio;
            return;
        }
        bestRatio_ = 0;
        stream_.sendClear(dictionary_);
    }

    std::vector<uint8_t>& out_;
    CodeStream stream_;
    Dictionary& dictionary_;
    size_t checkpoint_ = ratioCheckGap;
    uint64_t bestRatio_ = 0;
};

}  // namespace

std::vector<uint8_t> encodeLzw(const std::vector<uint8_t>& input, int maxWidth) {
    if (maxWidth < lzwInitialWidth || maxWidth > lzwLargestWidth)
        throw std::invalid_argument("LZW code width must be 9 to 13 bits");
    std::vector<uint8_t> out;
    out.reserve(input.size() / 2 + 16);
    const CachedTable<Dictionary> dictionary;
    Encoder encoder(out, maxWidth, *dictionary);
    encoder.encode(input);
    return out;
}

std::vector<uint8_t> packMethod9(const std::vector<uint8_t>& data) { return encodeLzw(data, lzwLargestWidth); }

namespace {

// The byte maxWidth, then the code stream.
std::vector<uint8_t> method8Member(const std::vector<uint8_t>& codes, int maxWidth) {
    std::vector<uint8_t> packed(codes.size() + 1);
    packed[0] = static_cast<uint8_t>(maxWidth);
    std::copy(codes.begin(), codes.end(), packed.begin() + 1);
    return packed;
}

}  // namespace

std::vector<uint8_t> packMethod8(const std::vector<uint8_t>& data, int maxWidth) {
    return method8Member(encodeLzw(encodeRuns(data), maxWidth), maxWidth);
}

// The tight stream where it is smaller, else the greedy one.
std::vector<uint8_t> packMethod9Tight(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> greedy, tight;
    runSideBySide({[&] { greedy = encodeLzw(data, lzwLargestWidth); },
                   [&] { tight = encodeLzwTight(data, lzwLargestWidth); }});
    return tight.size() < greedy.size() ? std::move(tight) : std::move(greedy);
}

std::vector<uint8_t> packMethod8Tight(const std::vector<uint8_t>& data, int maxWidth) {
    const std::vector<uint8_t> runCoded = encodeRuns(data);
    std::vector<uint8_t> greedy, tight;
    runSideBySide({[&] { greedy = encodeLzw(runCoded, maxWidth); },
                   [&] { tight = encodeLzwTight(runCoded, maxWidth); }});
    return method8Member(tight.size() < greedy.size() ? tight : greedy, maxWidth);
}

}  // namespace selfext
