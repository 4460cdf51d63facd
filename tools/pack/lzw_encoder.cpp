// LZW packing for methods 8 and 9: the greedy encoder (the default) and the
// public entry points; the tight encoder is in lzw_tight.cpp, the pieces
// both use in lzw_stream.h.
//
// Once the table is full, the compression ratio is checked every
// `ratioCheckGap` input bytes; when it has not improved since the last check
// a clear code starts a fresh table.
#include "tools/pack/lzw_encoder.h"

#include <algorithm>
#include <atomic>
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

// The greedy encoder over a table (LzwDictionary, or TrialTable where the
// stream is only counted) and the bytes its writer puts out (a vector, or
// a ByteCount): the same steps either way, so a count is the size of the
// stream written. A bounded one gives up once its stream holds more bytes
// than `limit`.
template <typename Table, typename Out, bool isBounded = false>
class Encoder {
public:
    Encoder(Out& out, int maxWidth, Table& table, const std::atomic<size_t>* limit = nullptr)
        : out_(out), stream_(maxWidth, out), table_(table), limit_(limit) {}

    bool gaveUp() const { return gaveUp_; }

    void encode(const std::vector<uint8_t>& input) {
        if (input.empty()) return;
        uint16_t string = input[0];
        for (size_t i = 1; i < input.size(); ++i) {
            uint8_t byte = input[i];
            size_t slot = 0;
            const uint16_t longer = table_.lookup(string, byte, slot);
            if (longer != 0) {
                string = longer;
                continue;
            }
            stream_.sendCode(string);
            if (isBounded && out_.size() > limit_->load(std::memory_order_relaxed)) {
                gaveUp_ = true;
                return;
            }
            if (!stream_.tableFull())
                table_.insert(slot, string, byte, static_cast<uint16_t>(stream_.nextFree++));
            else if (i >= checkpoint_)
                checkRatio(i);
            string = byte;
        }
        stream_.sendCode(string);
        stream_.writer.finish();
        if (isBounded && out_.size() > limit_->load(std::memory_order_relaxed)) gaveUp_ = true;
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
        stream_.sendClear(table_);
    }

    Out& out_;
    BasicCodeStream<BasicGroupWriter<Out>> stream_;
    Table& table_;
    const std::atomic<size_t>* limit_;
    bool gaveUp_ = false;
    size_t checkpoint_ = ratioCheckGap;
    uint64_t bestRatio_ = 0;
};

void checkWidth(int maxWidth) {
    if (maxWidth < lzwInitialWidth || maxWidth > lzwLargestWidth)
        throw std::invalid_argument("LZW code width must be 9 to 13 bits");
}

}  // namespace

std::vector<uint8_t> encodeLzw(const std::vector<uint8_t>& input, int maxWidth) {
    checkWidth(maxWidth);
    std::vector<uint8_t> out;
    out.reserve(input.size() / 2 + 16);
    const CachedTable<LzwDictionary> dictionary;
    Encoder<LzwDictionary, std::vector<uint8_t>> encoder(out, maxWidth, *dictionary);
    encoder.encode(input);
    return out;
}

size_t encodedLzwSize(const std::vector<uint8_t>& input, int maxWidth) {
    checkWidth(maxWidth);
    ByteCount out;
    const CachedTable<TrialTable> table;
    Encoder<TrialTable, ByteCount> encoder(out, maxWidth, *table);
    encoder.encode(input);
    return out.size();
}

size_t encodedLzwSizeBelow(const std::vector<uint8_t>& input, int maxWidth, const std::atomic<size_t>& limit) {
    checkWidth(maxWidth);
    ByteCount out;
    const CachedTable<TrialTable> table;
    Encoder<TrialTable, ByteCount, true> encoder(out, maxWidth, *table, &limit);
    encoder.encode(input);
    return encoder.gaveUp() ? SIZE_MAX : out.size();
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

// The tight stream where it is smaller, else the greedy one. The greedy
// stream is counted first, in about 0.7 of the time of writing it (the
// benchmark's text and binaries, ten runs each), and written only where it
// is the smaller. The count stops once it passes the tight stream's size:
// on one thread the tight encoder runs first (the pool finishes the tasks
// last to first), which spares the count's last tenth on text; on more the
// two run side by side and the limit comes when the tight one is done.
// Either way the choice is the same.
std::vector<uint8_t> tightOrGreedy(const std::vector<uint8_t>& input, int maxWidth) {
    size_t greedySize = 0;
    std::vector<uint8_t> tight;
    std::atomic<size_t> limit{SIZE_MAX};
    runSideBySide({[&] { greedySize = encodedLzwSizeBelow(input, maxWidth, limit); },
                   [&] {
                       tight = encodeLzwTight(input, maxWidth);
                       limit.store(tight.size(), std::memory_order_relaxed);
                   }});
    if (tight.size() < greedySize) return tight;
    return encodeLzw(input, maxWidth);
}

}  // namespace

std::vector<uint8_t> packMethod8(const std::vector<uint8_t>& data, int maxWidth) {
    return method8Member(encodeLzw(encodeRuns(data), maxWidth), maxWidth);
}

std::vector<uint8_t> packMethod9Tight(const std::vector<uint8_t>& data) { return tightOrGreedy(data, lzwLargestWidth); }

std::vector<uint8_t> packMethod8Tight(const std::vector<uint8_t>& data, int maxWidth) {
    return method8Member(tightOrGreedy(encodeRuns(data), maxWidth), maxWidth);
}

}  // namespace selfext
