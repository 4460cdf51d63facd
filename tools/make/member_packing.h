// Packing one file into one member: the choice of method and the MS-DOS
// date and time of its modification time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace selfext {

enum class MethodChoice {
    automatic,  // method 10, stored where that does not make the member smaller
    forced,     // the one method asked for
    best,       // every method, keeping the smallest
};

struct MethodRequest {
    MethodChoice choice = MethodChoice::automatic;
    uint8_t method = 10;  // the method of MethodChoice::forced
    bool tight = false;   // methods 8, 9 and 10 search for a smaller parse
};

// "1", "2", "8", "9", "10" or "best"; false for anything else.
bool parseMethod(const std::string& text, MethodRequest& request);

struct PackedData {
    uint8_t method = 2;
    std::vector<uint8_t> packed;
};

// The member data of `data` under `request`. An empty file is stored unless
// the method asked for can represent it.
PackedData packData(const std::vector<uint8_t>& data, const MethodRequest& request);
// The same for the `size` bytes at `data`, which need not stand in a vector:
// method 10, the usual one, packs them where they are.
PackedData packData(const uint8_t* data, size_t size, const MethodRequest& request);

struct DosStamp {
    uint16_t date = 0;
    uint16_t time = 0;
    bool clamped = false;  // the time lay outside 1980-01-01 to 2107-12-31 23:59:58
};

// `moment` as local MS-DOS date and time words (seconds in steps of two,
// rounded down), clamped to the range those words can hold.
DosStamp dosStampOf(std::time_t moment);

}  // namespace selfext
