/*
 * Checks the title, owner, cover and height that MakeShareCardTexts gives for one share, on the
 * receiver's side and on the sender's own copy. The fixture fills a share from account 10001 to
 * 10005, and the tests change only the fields they are about. Names also depend on state outside
 * the share, namely the string table, the contact profiles and the signed-in account, so each test
 * signs an account in before it builds the texts.
 */
#include "devicewnd/device_share_card_texts.h"

#include <gtest/gtest.h>

#include "platform/base/log.h"
#include "platform/host/contact_names.h"
#include "platform/host/host_context.h"
#include "platform/host/host_identity.h"
#include "platform/host/string_table.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

constexpr const wchar_t* kImageHost = L"https://device-icons.test/00/00/00/07/7.png";

class DeviceShareCardTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host::LoadStringTable(L"NEX", NEX_STRING_TABLE));
        plugin::SetHostContext(context);
        host::SetContactProfile(10001, L"Ann", L"");
        host::SetContactProfile(10005, L"Bo", L"");
        host::SetContactProfile(66666, L"Mallory", L"");
        share.title = L"Desk lamp";
        share.sourceName = L"Lamps";
        share.deviceId = 4242;
        share.sender = 10001;
        share.receiver = 10005;
        share.iconUrl = L"https://device-icons.test/lamp.png";
    }
    // The context and the signed-in account outlive the fixture, so they are reset here to keep
    // one test's account out of the next.
    void TearDown() override {
        plugin::SetHostContext(nullptr);
        host::SetSelfUin(0);
    }

    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    DeviceShareRecord share;
};

TEST_F(DeviceShareCardTextsTest, ReceiverSeesThePeerAsOwner) {
    host::SetSelfUin(10005);
    share.claimedOwner = 10001;
    const DeviceShareCardTexts texts = MakeShareCardTexts(share, 10001, false, kImageHost);
    EXPECT_EQ(texts.title, L"Desk lamp");
    EXPECT_EQ(texts.owner, L"Owner: Ann(10001)");
    EXPECT_EQ(texts.coverUrl, share.iconUrl);
    EXPECT_EQ(texts.height, 108);
    // Only the flag changes between the two calls, so it alone turns "Owner: " into "Shared by ".
    share.publicFlag = 1;
    EXPECT_EQ(MakeShareCardTexts(share, 10001, false, kImageHost).owner, L"Shared by Ann(10001)");
}

TEST_F(DeviceShareCardTextsTest, ForgedOwnerAndCoverAreNotShown) {
    host::SetSelfUin(10005);
    vx::LogCapture log;
    // Account 66666 has a profile, so using the claimed owner would show up as "Mallory(66666)"
    // and fail the comparison.
    share.claimedOwner = 66666;
    share.sender = 66666;
    share.iconUrl = L"https://tracker.test/pixel.png?who=10005";
    const DeviceShareCardTexts texts = MakeShareCardTexts(share, 10001, false, kImageHost);
    EXPECT_EQ(texts.owner, L"Owner: Ann(10001)");
    EXPECT_TRUE(texts.coverUrl.empty());
    EXPECT_TRUE(log.Contains("naming 66666 as owner"));
    EXPECT_TRUE(log.Contains("off the image host"));
}

TEST_F(DeviceShareCardTextsTest, SendersCopySaysWhatTheSenderDid) {
    host::SetSelfUin(10001);
    // The peer is now the receiver, 10005, yet the owner is still Ann, because on this side it
    // comes from the signed-in account.
    const DeviceShareCardTexts texts = MakeShareCardTexts(share, 10005, true, kImageHost);
    EXPECT_EQ(texts.title, L"You authorised Lamps for Bo");
    EXPECT_EQ(texts.owner, L"Owner: Ann(10001)");
    EXPECT_EQ(texts.height, 76);
    share.publicFlag = 1;
    EXPECT_EQ(MakeShareCardTexts(share, 10005, true, kImageHost).title, L"You shared Lamps with Bo");
}

}  // namespace
}  // namespace devicewnd
