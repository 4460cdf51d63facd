#include "tools/pack/run_length_encoder.h"

namespace selfext {

namespace {

const uint8_t kRunMarker = 0x90;
const size_t kLongestRun = 255;
// A run of two costs two bytes either way; from three on the count pays.
const size_t kShortestCodedRun = 3;

}  // namespace

std::vector<uint8_t> encodeRuns(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + data.size() / 64 + 16);
    size_t i = 0;
    while (i < data.size()) {
        uint8_t byte = data[i];
        if (byte == kRunMarker) {
            out.push_back(kRunMarker);
            out.push_back(0);
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < data.size() && data[i + run] == byte && run < kLongestRun) ++run;
        out.push_back(byte);
        if (run >= kShortestCodedRun) {
            out.push_back(kRunMarker);
            out.push_back(static_cast<uint8_t>(run));
        } else if (run == 2) {
            out.push_back(byte);
        }
        i += run;
    }
    return out;
}

std::vector<uint8_t> decodeRuns(const std::vector<uint8_t>& coded, uint8_t& lastByte, bool& runPending) {
    std::vector<uint8_t> out;
    out.reserve(coded.size() * 2);
    for (uint8_t byte : coded) {
        if (!runPending) {
            if (byte == kRunMarker) {
                runPending = true;
                continue;
            }
            lastByte = byte;
            out.push_back(byte);
            continue;
        }
        runPending = false;
        if (byte == 0)
            out.push_back(kRunMarker);
        else
            out.insert(out.end(), byte - 1u, lastByte);
    }
    return out;
}

}  // namespace selfext
