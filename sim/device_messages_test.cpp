/*
 * Compares the JSON bodies of device messages with exact text, so field order, escaping and
 * left-out fields count as much as the values. It then stages media on each server and checks that
 * the returned keys fit the content handed in. Both parts work on plain values, with no device or
 * account involved.
 */
#include "sim/device_messages.h"

#include <gtest/gtest.h>

#include "core/storage/base64.h"
#include "litetransfer/file_key.h"

namespace sim {
namespace {

// The field's ending follows the kind (_key, _url, _mini). The second key appears only with a
// small file, as "fkey2" for the medium and "ckey2" for a cover.
TEST(DeviceMessagesTest, BodiesNameTheirMediaByKind) {
    const DeviceMedia key{DeviceMedia::kFileKey, "QUJD", ""};
    const DeviceMedia url{DeviceMedia::kUrl, "http://x/\"a\"", ""};
    const DeviceMedia mini{DeviceMedia::kMiniFile, "sim-file-1", "Cg=="};
    EXPECT_EQ(VoiceMessageBody(7, 3, key), R"({"msg_time":7,"duration":3,"file_key":"QUJD"})");
    EXPECT_EQ(VoiceMessageBody(7, 3, mini),
              R"({"msg_time":7,"duration":3,"file_mini":"sim-file-1","fkey2":"Cg=="})");
    EXPECT_EQ(PictureMessageBody(8, "Door", false, url, mini),
              R"({"msg_time":8,"title":"Door","data_type":"picture","cover_url":"http://x/\"a\"",)"
              R"("media_mini":"sim-file-1","fkey2":"Cg=="})");
    EXPECT_EQ(PictureMessageBody(8, "", true, mini, key),
              R"({"msg_time":8,"title":"","data_type":"video","cover_mini":"sim-file-1","ckey2":"Cg==",)"
              R"("media_key":"QUJD"})");
    EXPECT_EQ(TextMessageBody(9, "hi"), R"({"msg_time":9,"text":"hi"})");
}

// The small file's key is 18 bytes (tag, length, 16 of digest), which makes 24 Base64 characters
// without padding.
TEST(DeviceMessagesTest, StagedMediaCarryTheKeysTheirServersKnow) {
    SmallFileServer small{"sim_mini"};
    const DeviceMedia mini = StageOnSmallFileServer(small, "abc");
    EXPECT_EQ(mini.kind, DeviceMedia::kMiniFile);
    ASSERT_TRUE(small.Content(mini.strValue));
    // {1: MD5("abc")} = 0a 10 90 01 50 98 3c d2 4f b0 d6 96 3f 7d 28 e1 7f 72
    EXPECT_EQ(mini.strSecondKey, "ChCQAVCYPNJPsNaWP30o4X9y");

    FtnHttpServer http;
    const DeviceMedia file = StageOnFileServer(http, 9100000003ULL, "file-9", "a.amr", "voice");
    EXPECT_EQ(file.kind, DeviceMedia::kFileKey);
    // The account's side reads the key the device's upload gives.
    std::vector<uint8_t> bytes(file.strValue.size() + 1);
    // Goes in as the buffer's capacity and comes out as the number of decoded bytes.
    uint32_t length = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(Base64Decode(file.strValue.data(), static_cast<uint32_t>(file.strValue.size()), bytes.data(),
                           &length),
              0);
    const auto parsed = LiteTransfer::ParseFileKey(bytes.data(), length);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->strFileIndex, "file-9");
    EXPECT_EQ(parsed->strFileName, "a.amr");
    // Taken from the content: "voice" has five bytes.
    EXPECT_EQ(parsed->uFileSize, 5u);
    EXPECT_EQ(parsed->u64UploaderId, 9100000003ULL);
    EXPECT_EQ(parsed->dwMode, 1u);
}

}  // namespace
}  // namespace sim
