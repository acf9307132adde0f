// The engine API's conversion of an instance bag into the sender record the core is handed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/session/sender_info.h"
#include "platform/base/buffer.h"
#include "platform/host/mv_data.h"
#include "plugin/nex_engine.h"

namespace {

// The record's fields that are not 0 or empty, as "field=value" (the guid in hex), in the bag's order.
std::vector<std::string> SetFields(const tag_st_sender_info& s) {
    // Everything but u64TargetId sits in the nested instance record, so it is read through this
    // reference.
    const tag_st_inst_info& i = s.stInstInfo;
    // Each value is widened to uint64_t, so one table holds the 64-bit id beside the smaller words
    // and prints them all in decimal. The order matters: the combined check compares whole
    // vectors, so it must match the order of the test's rows, with the guid last.
    const std::pair<const char*, uint64_t> words[] = {
        {"u64TargetId", s.u64TargetId}, {"dwAppPid", i.dwAppPid},     {"dwInstId", i.dwInstId},
        {"dwOpenAppId", i.dwOpenAppId}, {"dwPlatform", i.dwPlatform}, {"dwProductId", i.dwProductId},
        {"dwSSOBid", i.dwSSOBid},
    };
    std::vector<std::string> out;
    for (const auto& [name, value] : words) {
        if (value) out.push_back(std::string(name) + "=" + std::to_string(value));
    }
    if (i.bufGuid.GetSize()) {
        out.push_back("bufGuid=" + vx::ToHex({i.bufGuid.GetBuffer(), i.bufGuid.GetSize()}));
    }
    return out;
}

CComPtr<IMVData> Bag() {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    return bag;
}

TEST(InstBagTest, EachKeyFillsItsOwnFieldOfTheSenderRecordAndNoOther) {
    // The row for bufGuid captures the local array, so put has to be a std::function; a plain
    // function pointer could not hold that lambda.
    struct Row {
        std::function<void(IMVData*)> put;
        std::string field;
    };
    const uint8_t guid[] = {0xA1, 0xB2, 0x03};
    // The numbers differ from row to row, so a value landing in a wrong field shows. The target id
    // needs more than 32 bits: 0x1234500001 is 78187069441, and cut to its low 32 bits it would
    // read 877658113.
    const Row rows[] = {
        {[](IMVData* b) { b->SetUInt64("u64TargetId", 0x1234500001ULL); }, "u64TargetId=78187069441"},
        {[](IMVData* b) { b->SetDWord("dwAppPid", 1022); }, "dwAppPid=1022"},
        {[](IMVData* b) { b->SetDWord("dwInstId", 3); }, "dwInstId=3"},
        {[](IMVData* b) { b->SetDWord("dwOpenAppId", 44); }, "dwOpenAppId=44"},
        {[](IMVData* b) { b->SetDWord("dwPlatform", 5); }, "dwPlatform=5"},
        {[](IMVData* b) { b->SetDWord("dwProductId", 66); }, "dwProductId=66"},
        {[](IMVData* b) { b->SetDWord("dwSSOBid", 777); }, "dwSSOBid=777"},
        {[&guid](IMVData* b) { b->SetBuf("bufGuid", guid, sizeof guid); }, "bufGuid=a1b203"},
    };
    CComPtr<IMVData> all = Bag();
    std::vector<std::string> allFields;
    for (const Row& row : rows) {
        CComPtr<IMVData> one = Bag();
        row.put(one);
        tag_st_sender_info sender;
        plugin::ReadInstBag(one, &sender);
        // Comparing the whole list also catches a key that spills over: a second filled field
        // would add a second entry.
        EXPECT_EQ(SetFields(sender), std::vector<std::string>{row.field});
        row.put(all);
        allFields.push_back(row.field);
    }
    tag_st_sender_info sender;
    plugin::ReadInstBag(all, &sender);
    EXPECT_EQ(SetFields(sender), allFields);
    // An empty bag must leave every listed field at 0 and the guid without bytes.
    tag_st_sender_info none;
    plugin::ReadInstBag(Bag(), &none);
    EXPECT_TRUE(SetFields(none).empty());
}

}  // namespace
