/*
 * Checks the device map through its public operations: the order of the ids it hands out, and the
 * din lookup after inserts, a change of din, removals and a full replacement. The second case is
 * one sequence on a single map, so each step relies on the state the previous one left.
 */
#include "core/devices/device_info_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

tag_st_device_info Record(uint32_t productId, const char* serial, uint64_t din, const char* name = "") {
    tag_st_device_info record;
    record.dwProductId = productId;
    record.strSerialNum = serial;
    record.u64Din = din;
    record.strName = name;
    return record;
}

std::vector<uint64_t> Dins(const CDeviceInfoMap& map) { return map.Dins(); }

TEST(DeviceInfoMapTest, KeysOrderByLengthThenBytes) {
    CDeviceInfoMap map;
    map.AddOrUpdate(Record(7, "AA", 1));
    map.AddOrUpdate(Record(7, "B", 2));
    map.AddOrUpdate(Record(7, "\xC3\xA9", 3));  // bytes above 0x7F sort after ASCII
    map.AddOrUpdate(Record(7, "AB", 4));
    map.AddOrUpdate(Record(10, "A", 5));  // "10_A" and "7_AA" have one length
    // "7_B" has three bytes and comes first. The other keys have four, so bytes decide: "10_A"
    // starts with '1' and precedes "7_AA", "7_AB" and the key ending in 0xC3 0xA9.
    EXPECT_EQ(Dins(map), (std::vector<uint64_t>{2, 5, 1, 4, 3}));
    EXPECT_EQ(CDeviceInfoMap::KeyOf(7, ""), "");
    EXPECT_EQ(CDeviceInfoMap::KeyOf(1000000101, "SN"), "1000000101_SN");
}

TEST(DeviceInfoMapTest, FindByDinGivesTheFirstRecordInKeyOrderAndFollowsEveryChange) {
    CDeviceInfoMap map;
    map.AddOrUpdate(Record(7, "LONGER", 9, "second"));
    // Inserted second, yet "7_S" is shorter than "7_LONGER" and so comes first.
    map.AddOrUpdate(Record(7, "S", 9, "first"));
    tag_st_device_info found;
    ASSERT_TRUE(map.FindByDin(9, &found));
    EXPECT_EQ(found.strName, "first");

    map.AddOrUpdate(Record(7, "S", 10, "moved"));  // the same key under another din
    ASSERT_TRUE(map.FindByDin(9, &found));
    EXPECT_EQ(found.strName, "second");
    ASSERT_TRUE(map.FindByDin(10, &found));
    EXPECT_EQ(found.strName, "moved");

    // Only the serial number of the record counts; the product id in the key is the first
    // argument.
    map.Remove(7, Record(0, "LONGER", 0));
    EXPECT_FALSE(map.FindByDin(9, nullptr));
    map.Remove(8, Record(0, "S", 0));  // another product's key: nothing goes
    EXPECT_TRUE(map.FindByDin(10, nullptr));

    CDeviceInfoMap::Map content;
    content.emplace(CDeviceInfoMap::KeyOf(7, "Z"), Record(7, "Z", 11));
    map.Replace(content);
    EXPECT_FALSE(map.FindByDin(10, nullptr));
    EXPECT_TRUE(map.FindByDin(11, nullptr));
    EXPECT_EQ(map.Size(), 1u);
}

}  // namespace
