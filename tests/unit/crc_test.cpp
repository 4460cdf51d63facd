#include <gtest/gtest.h>

#include <iostream>

#include "decode/crc16.h"
#include "tools/pack/archive.h"

TEST(Crc16, TableEntriesAndCheckValue) {
    EXPECT_EQ(crcTable[0], 0x0000);
    EXPECT_EQ(crcTable[1], 0xC0C1);
    // 0x80 needs seven shifts to reach bit 0, so the eighth XORs in the reflected polynomial
    // alone.
    EXPECT_EQ(crcTable[128], 0xA001);
    EXPECT_EQ(crcTable[255], 0x4040);
    uint16_t crc = 0;
    for (char digit : std::string("123456789")) crc = crc16Update(crc, static_cast<uint8_t>(digit));
    EXPECT_EQ(crc, 0xBB3D);
}

// Up to 1,400 bytes from every start within a 64-byte line: for the folds,
// one running sum below 144, four sums over one or more 64-byte steps above;
// for the sixteen tables, every count of whole steps to 87; and every length
// of leftover after each.
template <typename BulkCrc>
void expectAgreesWithByteAtATime(BulkCrc bulkCrc, const char* path) {
    std::vector<uint8_t> data;
    for (int i = 0; i < 1400 + 64; ++i) data.push_back(static_cast<uint8_t>(i * 37 + 11 + (i >> 4)));
    for (size_t from = 0; from < 64; ++from) {
        uint16_t expected = 0x1234;
        for (size_t to = from; to <= data.size(); ++to) {
            ASSERT_EQ(bulkCrc(0x1234, data.data() + from, data.data() + to), expected)
                << path << ", bytes " << from << " to " << to;
            if (to < data.size()) expected = crc16Update(expected, data[to]);
        }
    }
}

// Every path that this processor has, each forced in turn: the byte table
// (the only path of the targets without the carry-less multiply) and the
// 64-byte fold.
TEST(Crc16, BulkCrcAgreesWithByteAtATimeOnEveryPathLengthAndAlignment) {
    CrcPath fastest = fastestCrcPath();
    ASSERT_GE(fastest, crcPathTable);
    for (int path = crcPathTable; path <= fastest; ++path) {
        crcPath = static_cast<CrcPath>(path);
        expectAgreesWithByteAtATime(crcOfRange, ("path " + std::to_string(path)).c_str());
    }
    crcPath = fastest;
    std::cout << "CRC paths checked: table" << (fastest >= crcPathFold ? ", 64-byte fold" : "") << "\n";
}

// The web page's module's path, which no program takes.
TEST(Crc16, SixteenTableCrcAgreesWithByteAtATimeOnEveryLengthAndAlignment) {
    expectAgreesWithByteAtATime(crcOfRangeSliced, "sixteen tables");
}

TEST(Crc16, ProgramTableAgreesWithBitwiseToolCrc) {
    std::vector<uint8_t> data;
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<uint8_t>(i * 131 + (i >> 3)));
    uint16_t crc = 0;
    for (uint8_t byte : data) crc = crc16Update(crc, byte);
    EXPECT_EQ(crc, selfext::crc16(data));
    // From a zero CRC, one byte yields its table entry.
    EXPECT_EQ(selfext::crc16(std::vector<uint8_t>{0x41}), crcTable[0x41]);
}
