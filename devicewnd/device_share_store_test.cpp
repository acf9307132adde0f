/*
 * Runs StoreShareResult against a real history database in a temporary directory and reads the
 * result back through the same kind of lookup. SetUp saves one message in the chat with kPeer and
 * registers the history with the host context, which is where the code under test finds it.
 */
#include "devicewnd/device_share_store.h"

#include <gtest/gtest.h>

#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_context.h"
#include "platform/host/message_history.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

constexpr uint32_t kPeer = 10001;
constexpr uint32_t kTime = 1767225600;
constexpr uint32_t kRandom = 77;

class DeviceShareStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        history = host::MessageHistory::Open(dir.Path() + "/history.db");
        ASSERT_TRUE(history);
        context->RegisterService(plugin::service::kHistory, static_cast<IHistoryService*>(history.get()));
        plugin::SetHostContext(context);
        CComPtr<IMsgPack> pack;
        CComPtr<IMVData> data;
        ASSERT_EQ(Util::Msg::CreateMsgPack(&pack), S_OK);
        Util::Msg::SetMsgTime(pack.get(), kTime);
        Util::Msg::SetMsgRand32(pack.get(), kRandom);
        Util::Data::CreateMVData(&data);
        // The saved bag has no "nDeviceShareResult", so Stored would give -1 until the first
        // write.
        data->SetDWord("dwSenderUin", kPeer);
        ASSERT_EQ(history->Save(L"buddy", L"10005", L"10001", L"10001", pack.get(), data.get()), S_OK);
    }
    void TearDown() override { plugin::SetHostContext(nullptr); }

    // The stored result of the message; -1 without one.
    int64_t Stored(uint32_t peer = kPeer) {
        struct Answer final : com::HostObject<IHistoryAnswerSink> {
            HRESULT OnHistoryAnswer(int32_t, IMVData* data) override {
                CComPtr<IMVArray> bags;
                CComPtr<IMVData> bag;
                uint32_t state = 0;
                if (data && SUCCEEDED(data->GetArray("pDataInfoList", &bags)) && SUCCEEDED(bags->GetItem(0, &bag)) &&
                    SUCCEEDED(bag->GetDWord("nDeviceShareResult", &state))) {
                    result = state;
                }
                return S_OK;
            }
            int64_t result = -1;
        };
        CComPtr<IHistoryStore> store;
        history->OpenStore(L"buddy", std::to_wstring(peer).c_str(), &store);
        CComPtr<Answer> answer(new Answer);
        // The result is read right after this call, so the helper counts on the history answering
        // before GetMsgByTime returns.
        store->GetMsgByTime(kTime, kRandom, 1, 1, answer.get());
        return answer->result;
    }

    // Declared before `history` and so destroyed after it, which keeps the directory in place
    // while the fixture still holds the database.
    vx::testing::ScopedTempDir dir{"nex_share_store"};
    CComPtr<host::MessageHistory> history;
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
};

TEST_F(DeviceShareStoreTest, ResultLandsInTheStoredMessageOfThatChatOnly) {
    StoreShareResult(kPeer, kTime, kRandom, 3);
    EXPECT_EQ(Stored(), 3);
    // A lower state after a higher one shows that the last write wins.
    StoreShareResult(kPeer, kTime, kRandom, 2);
    EXPECT_EQ(Stored(), 2);

    vx::LogCapture log;
    // Another chat, another message and no random at all change nothing.
    StoreShareResult(66666, kTime, kRandom, 4);
    StoreShareResult(kPeer, kTime, kRandom + 1, 4);
    StoreShareResult(kPeer, kTime, 0, 4);
    EXPECT_EQ(Stored(), 2);
    // This line comes from the sink when the lookup does not give exactly one message. The call
    // with random 0 cannot cause it, as it returns before a lookup is made.
    EXPECT_TRUE(log.Contains("CAppChatFrameMgr::OnBatchGetRecordByTime failed2"));
}

}  // namespace
}  // namespace devicewnd
