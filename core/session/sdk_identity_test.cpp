/*
 * Checks the initial state of the process-wide identity holder, and that copying a
 * reference-counted record copies its data but not its count.
 */
#include "core/session/sdk_identity.h"

#include <gtest/gtest.h>

namespace {

TEST(SdkIdentityTest, RecordsStartEmptyAndTheClientTypeIsSetOnce) {
    tag_st_account_info account;
    // Filled with stale values first, so the checks below prove that the call overwrites the whole
    // record.
    account.u64Din = 1;
    account.bufAccountToken = CBIBuffer("stale");
    ASSERT_TRUE(GetSdkIdentity()->GetAccountInfo(account));
    EXPECT_EQ(account.u64Din, 0u);
    EXPECT_TRUE(account.bufAccountToken.IsEmpty() && account.bufSessionKey.IsEmpty() &&
                account.bufLoginExtra.IsEmpty() && account.bufReserved1.IsEmpty() &&
                account.bufReserved2.IsEmpty());
    tag_st_hardware_info hardware;
    EXPECT_TRUE(GetSdkIdentity()->GetHardwareInfo(hardware));

    // The holder is shared by the process, so this expects that nothing has set the client type
    // earlier in the same run.
    EXPECT_EQ(GetClientType(), 0u);
    SetClientType(5);
    uint32_t type = 0;
    EXPECT_TRUE(GetSdkIdentity()->GetClientType(type));
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(GetClientType(), 5u);
}

TEST(SdkIdentityTest, ACopiedAccountRecordHasItsOwnReferenceCount) {
    auto* original = new tag_st_account_info;
    original->u64Din = 9;
    original->bufSessionKey = CBIBuffer{1, 2, 3};
    // The count is now 2, so a copy that took it over would show 2 instead of 1. The two releases
    // bring the original to 0.
    original->AddRef();
    const tag_st_account_info copy(*original);
    original->Release();
    original->Release();  // deletes the original; the copy must not care
    EXPECT_EQ(copy.RefCount(), 1);
    EXPECT_EQ(copy.u64Din, 9u);
    EXPECT_EQ(copy.bufSessionKey, (CBIBuffer{1, 2, 3}));
}

}  // namespace
