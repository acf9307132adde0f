/*
 * Drives a receiver against a fake engine and a message history in a temporary folder, and checks
 * what it stores, what it announces and what it hands back to callers. The fixture puts both
 * services into a host context, subscribes two recorders and then initialises the receiver, so a
 * test just calls the receiver and afterwards reads the recorders or queries the history. This
 * relies on the history answering within the call: results are read right after the query, without
 * waiting. Where the account's id matters, a test sets it on the engine before the message or
 * login that depends on it.
 */
#include "devicewnd/msg_receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicewnd/device_message_content.h"
#include "devicewnd/device_message_parser.h"
#include "devicewnd/device_msg_history.h"
#include "devicewnd/testing/fake_engine.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_context.h"
#include "platform/host/host_files.h"
#include "platform/host/host_subscriber.h"
#include "platform/host/message_history.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

constexpr uint64_t kDin = 4242;
constexpr uint64_t kTinyId = 77;

// Records each announcement as "<type> <self>", so a text message carrying account id 77 reads
// "103 77".
class MsgHeard final : public host::Subscriber<IDeviceMsgEvents> {
public:
    MsgHeard() : Subscriber({L"OnMsgCome"}) {}
    HRESULT OnMsgCome(IMVData* msg) override {
        uint64_t self = 0;
        msg->GetUInt64(kKeySelfUin, &self);
        Hear(std::to_string(GetMsgType(msg)) + " " + std::to_string(self));
        return S_OK;
    }
};

// Keeps all four arguments in one line, so a swapped or lost one shows up in the comparison.
class PrintHeard final : public host::Subscriber<IPrintMsgEvents> {
public:
    PrintHeard() : Subscriber({L"OnUpdatePrintMsg"}) {}
    HRESULT OnUpdatePrintMsg(uint64_t din, uint64_t id, uint32_t status, uint32_t progress) override {
        Hear(std::to_string(din) + " " + std::to_string(id) + " " + std::to_string(status) + " " +
             std::to_string(progress));
        return S_OK;
    }
};

// The last answer a caller got: its code and the result bag's keys.
class Caller final : public com::HostObject<IHistoryAnswerSink> {
public:
    // The codes pile up while the keys are replaced, so the size of codes tells how often the
    // caller was called. Null data leaves no keys.
    HRESULT OnHistoryAnswer(int32_t code, IMVData* data) override {
        codes.push_back(code);
        keys = data ? data->Keys() : std::vector<std::string>{};
        return S_OK;
    }
    std::vector<int32_t> codes;
    std::vector<std::string> keys;
};

class MsgReceiverTest : public ::testing::Test {
protected:
    // The services and both recorders are in the context before it becomes the plugin's host
    // context and Init runs, so they are in place for whatever the receiver looks up from then on.
    void SetUp() override {
        host::SetHostDataFolder(dir.Path());
        context->RegisterService(plugin::service::kNEXEngine, static_cast<INEXEngine*>(engine.get()));
        // Without loops the history answers at once.
        history = host::MessageHistory::Open(dir.Path() + "/history.db");
        ASSERT_TRUE(history);
        context->RegisterService(plugin::service::kHistory, static_cast<IHistoryService*>(history.get()));
        host::SetMessageHistory(history);
        context->SubscribeHostEvent(IID_OF(IDeviceMsgEvents), GUID_NULL, nullptr,
                                    static_cast<IDeviceMsgEvents*>(heard.get()));
        context->SubscribeHostEvent(IID_OF(IPrintMsgEvents), GUID_NULL, nullptr,
                                    static_cast<IPrintMsgEvents*>(printHeard.get()));
        plugin::SetHostContext(context);
        // The receiver leaves QueryInterface, AddRef and Release pure virtual, so it can only be
        // created wrapped in com::ComObject.
        receiver = CComPtr<CNEXMsgReceiver>(new com::ComObject<CNEXMsgReceiver>());
        ASSERT_EQ(receiver->Init(), S_OK);
    }
    void TearDown() override {
        // Uninit runs while the history and the host context are still set. Both are process-wide
        // and are cleared afterwards, so the next test does not start with this one's.
        receiver->Uninit();
        receiver.Release();
        host::SetMessageHistory(nullptr);
        plugin::SetHostContext(nullptr);
    }
    // The stored messages of the device, newest first, as "<type> <self> <status> <progress>".
    std::vector<std::string> Stored(uint64_t din = kDin) {
        struct Page final : com::HostObject<IHistoryAnswerSink> {
            HRESULT OnHistoryAnswer(int32_t, IMVData* data) override {
                CComPtr<IMVArray> bags;
                if (!data || FAILED(data->GetArray("pDataInfoList", &bags))) return S_OK;
                for (uint32_t i = 0; i < bags->GetCount(); ++i) {
                    CComPtr<IMVData> bag;
                    bags->GetItem(i, &bag);
                    uint64_t self = 0;
                    // The -1 stays in the line when the message holds no status or progress, which
                    // sets it apart from a real 0.
                    int32_t status = -1, progress = -1;
                    bag->GetUInt64(kKeySelfUin, &self);
                    bag->GetInt(kKeyStatus, &status);
                    bag->GetInt(kKeyProgress, &progress);
                    lines.push_back(std::to_string(GetMsgType(bag)) + " " + std::to_string(self) + " " +
                                    std::to_string(status) + " " + std::to_string(progress));
                }
                return S_OK;
            }
            std::vector<std::string> lines;
        };
        CComPtr<Page> page(new Page);
        // The largest position and the largest count ask for the whole conversation in one answer,
        // and the lines are complete when the query returns.
        EXPECT_TRUE(QueryDeviceHistory(din, ~0ULL, ~0u, 1, page));
        return page->lines;
    }
    // Builds the position from the time and random number of the newest message; 0 means that no
    // such message was found.
    uint64_t PosOfNewest(uint64_t din) {
        uint64_t pos = 0;
        struct Newest final : com::HostObject<IHistoryAnswerSink> {
            HRESULT OnHistoryAnswer(int32_t, IMVData* data) override {
                CComPtr<IMVArray> bags;
                CComPtr<IMVData> bag;
                uint32_t time = 0, rand = 0;
                if (data && SUCCEEDED(data->GetArray("pDataInfoList", &bags)) && SUCCEEDED(bags->GetItem(0, &bag)) &&
                    GetMsgTime(bag, time) && GetMsgRand(bag, rand)) {
                    *out = MakeHistoryPos(time, rand);
                }
                return S_OK;
            }
            uint64_t* out = nullptr;
        };
        CComPtr<Newest> newest(new Newest);
        // The sink writes into a local variable of this method, which works only because the
        // answer comes before the method returns.
        newest->out = &pos;
        QueryDeviceHistory(din, ~0ULL, 1, 1, newest);
        return pos;
    }

    // Declared first and so destroyed last, after the history whose database lies in this folder.
    vx::testing::ScopedTempDir dir{"nex_receiver"};
    CComPtr<testing::FakeEngine> engine{new testing::FakeEngine};
    CComPtr<host::MessageHistory> history;
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    CComPtr<MsgHeard> heard{new MsgHeard};
    CComPtr<PrintHeard> printHeard{new PrintHeard};
    CComPtr<CNEXMsgReceiver> receiver;
};

// Only a login without error and with the account's id known ends the wait.
TEST_F(MsgReceiverTest, AMessageWaitsForTheFirstGoodLogin) {
    engine->u64TinyId = 0;
    ASSERT_EQ(receiver->AddTextMsg(kDin, L"before"), S_OK);
    struct Login {
        int32_t error;
        uint64_t tinyId;
        size_t pending;
    };
    // Errors 7 and -1 leave the message waiting although the id is known, and so does error 0 with
    // id 0. The last row alone meets both conditions and brings the queue from 1 to 0.
    for (const Login& login : {Login{7, kTinyId, 1}, Login{-1, kTinyId, 1}, Login{0, 0, 1}, Login{0, kTinyId, 0}}) {
        SCOPED_TRACE(login.error);
        engine->u64TinyId = login.tinyId;
        EXPECT_EQ(receiver->OnEngineLogin(login.error), 0);
        EXPECT_EQ(receiver->GetPendingCount(), login.pending);
    }
    // One announcement for four logins, and it carries 77 although the id was still 0 when the
    // message was added.
    EXPECT_EQ(heard->Heard(), std::vector<std::string>{"103 77"});
    EXPECT_EQ(Stored(), std::vector<std::string>{"103 77 -1 -1"});  // the stored copy replaced
    ASSERT_EQ(receiver->AddTextMsg(kDin, L"after"), S_OK);  // announced at once now
    EXPECT_EQ(heard->Heard().size(), 2u);
}

// The update is announced whatever the message; only a file message takes its values.
TEST_F(MsgReceiverTest, APrintUpdateChangesOnlyAFileMessage) {
    engine->u64TinyId = kTinyId;
    struct Case {
        bool file;
        std::string stored;
    };
    uint64_t din = kDin;  // a device of its own per case, so its message is the only one
    for (const Case& c : {Case{true, "104 77 3 60"}, Case{false, "103 77 -1 -1"}}) {
        SCOPED_TRACE(c.file);
        ++din;
        PrintTask task;
        task.strFileName = L"a.pdf";
        if (c.file) {
            ASSERT_EQ(receiver->AddPrintMsg(din, &task, 1), S_OK);
        } else {
            ASSERT_EQ(receiver->AddTextMsg(din, L"text"), S_OK);
        }
        // A print update names its message by history position, so the test has to look up where
        // the message landed.
        const uint64_t pos = PosOfNewest(din);
        ASSERT_EQ(receiver->OnUpdatePrintMsg(din, pos, 3, 60), S_OK);
        EXPECT_EQ(printHeard->Heard().back(), std::to_string(din) + " " + std::to_string(pos) + " 3 60");
        EXPECT_EQ(Stored(din), std::vector<std::string>{c.stored});
    }
}

// Data type 1 must fill the task's send time and random number, data type 2 the print ones. The
// position made from the filled pair has to match the stored message, and the time of the other
// pair has to stay 0.
TEST_F(MsgReceiverTest, APrintMessageWritesItsIdentityIntoThePairOfItsDataType) {
    for (uint32_t dataType : {1u, 2u}) {
        SCOPED_TRACE(dataType);
        const uint64_t din = kDin + dataType;
        // A fresh task per round, so that a pair filled for type 1 cannot satisfy the check for
        // type 2.
        PrintTask task;
        ASSERT_EQ(receiver->AddPrintMsg(din, &task, dataType), S_OK);
        const uint32_t time = dataType == 2 ? task.dwPrintTime : task.dwSendTime;
        const uint32_t rand = dataType == 2 ? task.dwPrintRand : task.dwSendRand;
        EXPECT_EQ(MakeHistoryPos(time, rand), PosOfNewest(din));
        EXPECT_EQ(dataType == 2 ? task.dwSendTime : task.dwPrintTime, 0u);
    }
}

TEST_F(MsgReceiverTest, AHistoryAnswerReachesTheCallerWithItsCode) {
    CComPtr<IMVData> noList, withList;
    Util::Data::CreateMVData(&noList);
    Util::Data::CreateMVData(&withList);
    CComPtr<IMVArray> empty;
    Util::Data::CreateMVArray(&empty);
    withList->SetArray("pDataInfoList", empty);
    struct Case {
        int32_t code;
        IMVData* data;
        HRESULT result;
        std::vector<std::string> keys;  // empty: the caller was not told
    };
    const std::vector<std::string> reverseOnly{kKeyGetMsgReverse};
    const std::vector<std::string> both{kKeyGetMsgReverse, kKeyHistoryDataArray};
    // Code -1 drops even an existing list, and code 0 without data is still answered, both with
    // the reverse flag alone. Code -2 passes the list on, where an empty one counts as a list;
    // without one it fails and the caller hears nothing.
    for (const Case& c : {Case{-1, withList, S_OK, reverseOnly}, Case{0, nullptr, S_OK, reverseOnly},
                          Case{-2, withList, S_OK, both}, Case{-2, noList, E_FAIL, {}}}) {
        SCOPED_TRACE(c.code);
        CComPtr<Caller> caller(new Caller);
        EXPECT_EQ(receiver->ForwardHistory(c.code, c.data, 1, caller), c.result);
        EXPECT_EQ(caller->keys, c.keys);
        EXPECT_EQ(caller->codes.size(), c.keys.empty() ? 0u : 1u);
    }
    // Without a caller the result is S_FALSE, although the same code and data are forwarded in the
    // third row above.
    EXPECT_EQ(receiver->ForwardHistory(-2, withList, 0, nullptr), S_FALSE);
}

}  // namespace
}  // namespace devicewnd
