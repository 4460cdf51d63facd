// How --list shows a member's numbers: the share its packing saved and its
// MS-DOS date and time. Apart from the packing, so that everything that
// shows a listing (the tool, the web page's module) shows the same text.
#pragma once
#include <cstdint>
#include <string>

namespace selfext {

// The year that an MS-DOS date word counts from.
const int firstDosYear = 1980;

// The share of `unpacked` that packing saved, as "61.3%" (0.0% for nothing
// unpacked; negative where the packed data is the larger), in the six cells
// of the Ratio column. A member that grew by more than the column can hold
// (a stored member of a few bytes packed large, or a damaged header's
// declared size) shows as below -999%.
std::string ratioText(uint64_t packed, uint64_t unpacked);

// "YYYY-MM-DD HH:MM:SS" for the two words, as they stand.
std::string formatDosStamp(uint16_t date, uint16_t time);

}  // namespace selfext
