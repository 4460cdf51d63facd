// The listing's number texts; see listing_text.h.
#include "tools/make/listing_text.h"

#include <cstdio>

namespace selfext {

std::string ratioText(uint64_t packed, uint64_t unpacked) {
    const double leastShown = -999.9;
    char text[16];
    double saved = unpacked == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(unpacked));
    if (saved < leastShown) return "<-999%";
    std::snprintf(text, sizeof text, "%.1f%%", saved);
    return text;
}

std::string formatDosStamp(uint16_t date, uint16_t time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", firstDosYear + (date >> 9),
                  (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
    return text;
}

}  // namespace selfext
