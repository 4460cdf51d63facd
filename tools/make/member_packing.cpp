// Packing one member. The encoders live in the packing library; this file
// only chooses between them. Every choice is a pure function of the file's
// bytes and the request, so the same files always give the same archive.
#include "tools/make/member_packing.h"

#include <functional>

#include "format/archive_format.h"
#include "tools/make/listing_text.h"
#include "tools/pack/adaptive_lzw_encoder.h"
#include "tools/pack/archive.h"
#include "tools/pack/lzw_encoder.h"
#include "tools/pack/task_pool.h"

namespace selfext {

namespace {

const int lastDosYear = 2107;
const int lastDosSecond = 58;

// The order in which `best` tries the methods; on a tie the earlier one
// stays, so stored data wins over packed data of the same size.
const uint8_t bestOrder[] = {methodStored, methodStoredOld, methodLzwWithRuns, methodLzw,
                              methodAdaptiveLzw};

// Method 10's stream always holds at least one code, so it cannot stand for
// an empty file; the stored methods and 8 and 9 (with no codes at all) can.
bool canRepresentEmpty(uint8_t method) { return method != methodAdaptiveLzw; }

// Methods 8 and 9 and the stored ones take a vector; only method 10 packs
// the bytes where they stand.
std::vector<uint8_t> packWith(uint8_t method, const uint8_t* data, size_t size, bool tight) {
    if (method == methodAdaptiveLzw) return tight ? packMethod10Tight(data, size) : packMethod10(data, size);
    std::vector<uint8_t> bytes(data, data + size);
    switch (method) {
    case methodLzwWithRuns: return tight ? packMethod8Tight(bytes) : packMethod8(bytes);
    case methodLzw: return tight ? packMethod9Tight(bytes) : packMethod9(bytes);
    default: return bytes;
    }
}

PackedData packForced(uint8_t method, const uint8_t* data, size_t size, bool tight) {
    if (size == 0 && !canRepresentEmpty(method)) return PackedData{methodStored, {}};
    return PackedData{method, packWith(method, data, size, tight)};
}

// Every method packs side by side on the pool's threads; the smallest is
// chosen afterwards in bestOrder, so the choice is the same however the
// packings were spread over the threads.
PackedData packBest(const uint8_t* data, size_t size, bool tight) {
    const size_t methods = sizeof bestOrder / sizeof bestOrder[0];
    std::vector<std::vector<uint8_t>> packed(methods);
    std::vector<bool> tried(methods, false);
    std::vector<std::function<void()>> work;
    for (size_t i = 0; i < methods; ++i) {
        if (size == 0 && !canRepresentEmpty(bestOrder[i])) continue;
        tried[i] = true;
        work.push_back([&, i] { packed[i] = packWith(bestOrder[i], data, size, tight); });
    }
    runSideBySide(work);
    PackedData best{methodStored, std::vector<uint8_t>(data, data + size)};
    for (size_t i = 0; i < methods; ++i)
        if (tried[i] && packed[i].size() < best.packed.size()) best = PackedData{bestOrder[i], std::move(packed[i])};
    return best;
}

PackedData packAutomatic(const uint8_t* data, size_t size, bool tight) {
    if (size == 0) return PackedData{methodStored, {}};
    std::vector<uint8_t> packed = tight ? packMethod10Tight(data, size) : packMethod10(data, size);
    if (packed.size() < size) return PackedData{methodAdaptiveLzw, std::move(packed)};
    return PackedData{methodStored, std::vector<uint8_t>(data, data + size)};
}

}  // namespace

bool parseMethod(const std::string& text, MethodRequest& request) {
    if (text == "best") {
        request = MethodRequest{MethodChoice::best, methodAdaptiveLzw, request.tight};
        return true;
    }
    for (uint8_t method : bestOrder) {
        if (text == std::to_string(method)) {
            request = MethodRequest{MethodChoice::forced, method, request.tight};
            return true;
        }
    }
    return false;
}

PackedData packData(const std::vector<uint8_t>& data, const MethodRequest& request) {
    return packData(data.data(), data.size(), request);
}

PackedData packData(const uint8_t* data, size_t size, const MethodRequest& request) {
    switch (request.choice) {
    case MethodChoice::forced: return packForced(request.method, data, size, request.tight);
    case MethodChoice::best: return packBest(data, size, request.tight);
    case MethodChoice::automatic: break;
    }
    return packAutomatic(data, size, request.tight);
}

DosStamp dosStampOf(std::time_t moment) {
    struct tm local = {};
    DosStamp stamp;
    bool known = localtime_r(&moment, &local) != nullptr;
    int year = local.tm_year + 1900;
    if (!known || year > lastDosYear) {
        // Past the last moment the words can hold (or beyond what the C
        // library can break down, which lies later still).
        local = {};
        local.tm_year = lastDosYear - 1900;
        local.tm_mon = 11;
        local.tm_mday = 31;
        local.tm_hour = 23;
        local.tm_min = 59;
        local.tm_sec = lastDosSecond;
        stamp.clamped = true;
    } else if (year < firstDosYear) {
        local = {};
        local.tm_year = firstDosYear - 1900;
        local.tm_mday = 1;
        stamp.clamped = true;
    }
    // A leap second (60) still names the last two-second step of its minute.
    int second = local.tm_sec > lastDosSecond ? lastDosSecond : local.tm_sec;
    stamp.date = dosDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    stamp.time = dosTime(local.tm_hour, local.tm_min, second);
    return stamp;
}

}  // namespace selfext
