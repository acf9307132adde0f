/*
 * Runs the device history functions against a real host history kept in a temporary folder. Calls
 * go through the main loop, and since query answers arrive there later, a test runs one more empty
 * block before it looks at them. Results are read back through the host's own store and not
 * through the code under test. A message is recognised by its time and rand, and a tag in its bag
 * tells a replaced message from the one before it.
 */
#include "devicewnd/device_msg_history.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "devicewnd/device_message.h"
#include "platform/base/random.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

constexpr uint64_t kDin = 4'294'967'301ULL;  // wider than 32 bits, so its text is too
constexpr wchar_t kDinText[] = L"4294967301";

// An answer as the messages' (time, rand) from the packs and their tags from the bags.
class Answers final : public com::HostObject<IHistoryAnswerSink> {
public:
    HRESULT OnHistoryAnswer(int32_t code, IMVData* data) override {
        codes.push_back(code);
        // The slot is added before the lists are read, so codes and ids stay the same length even
        // when an answer lacks a list.
        ids.emplace_back();
        CComPtr<IMVArray> packs, bags;
        if (FAILED(data->GetArray("pMsgPackList", &packs)) || FAILED(data->GetArray("pDataInfoList", &bags)))
            return E_FAIL;
        // The two lists run in parallel: pack i holds the identity of the message whose content is
        // bag i.
        for (uint32_t i = 0; i < packs->GetCount(); ++i) {
            CComPtr<IMsgPack> pack;
            CComPtr<IMVData> bag;
            packs->QueryItem(i, IID_OF(IMsgPack), pack.ppv());
            bags->GetItem(i, &bag);
            uint32_t tag = 0;
            bag->GetDWord("dwTag", &tag);
            ids.back().push_back(
                {static_cast<uint32_t>(Util::Msg::GetMsgTime(pack)), Util::Msg::GetMsgRand32(pack), tag});
        }
        return S_OK;
    }
    std::vector<int32_t> codes;
    std::vector<std::vector<std::array<uint32_t, 3>>> ids;
};
using Ids = std::vector<std::array<uint32_t, 3>>;

CComPtr<IMVData> MessageBag(uint32_t time, uint32_t rand, uint32_t tag) {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    bag->SetDWord(kKeyType, kMsgTypeText);
    bag->SetUInt64(kKeySelfUin, 7);
    bag->SetUInt64(kKeySendUin, kDin);
    bag->SetUInt64(kKeyFriendUin, kDin);
    bag->SetDWord(kKeyTime, time);
    bag->SetDWord(kKeyRand, rand);
    bag->SetDWord("dwTag", tag);
    return bag;
}

class DeviceMsgHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::HostServices::Options options;
        options.strDataFolder = m_dir.Path();
        m_host = std::make_unique<host::HostServices>(std::move(options));
        plugin::SetHostContext(m_host->Context());
    }
    void TearDown() override {
        vx::SetRandomSource(nullptr);
        plugin::SetHostContext(nullptr);
        // The host goes after the plug-in has let go of its context, and while the folder it
        // stores into still exists.
        m_host.reset();
    }
    // The blocks capture locals by reference, so this relies on the call returning after the block
    // has run.
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }

    // What the host keeps under (nexdevice, peer), read through the host's own store, newest first.
    Ids Stored(const std::wstring& peer) {
        CComPtr<IHistoryStore> store;
        EXPECT_EQ(m_host->History()->OpenStore(L"nexdevice", peer.c_str(), &store), S_OK);
        CComPtr<Answers> sink(new Answers);
        OnMain([&] { EXPECT_EQ(store->QueryMsg(~0ULL, 0xFFFFFFFF, 1, sink), S_OK); });
        // The query's answer is delivered in a later turn of the loop; this empty turn lets it
        // arrive before the sink is read.
        OnMain([] {});
        return sink->ids.empty() ? Ids{} : sink->ids[0];
    }

    vx::testing::ScopedTempDir m_dir{"nex_device_history"};
    std::unique_ptr<host::HostServices> m_host;
};

TEST_F(DeviceMsgHistoryTest, ABagIsSavedUnderItsSenderOnlyWithItsWholeIdentity) {
    struct Case {
        const char* missing;  // the key taken out; null for none
        bool saved;
    };
    const Case cases[] = {
        {kKeySendUin, false}, {kKeySelfUin, false}, {kKeyTime, false}, {kKeyRand, false}, {nullptr, true}};
    uint32_t tag = 0;
    for (const Case& c : cases) {
        ++tag;
        // The tag serves as rand too, so each case has an identity of its own and cannot be taken
        // for an earlier one.
        CComPtr<IMVData> bag = MessageBag(100, tag, tag);
        if (c.missing) bag->Remove(c.missing);
        OnMain([&] { SaveDeviceMsg(bag); });
        // The complete bag is the last case, so the store must still be empty after each of the
        // four incomplete ones.
        EXPECT_EQ(Stored(kDinText).size(), c.saved ? 1u : 0u) << (c.missing ? c.missing : "complete bag");
    }
    EXPECT_EQ(Stored(kDinText), (Ids{{100, 5, 5}}));

    // Same time 100 and rand 5 as the stored message, with tag 50 to show whose content is kept.
    CComPtr<IMVData> changed = MessageBag(100, 5, 50);
    changed->SetBool(kKeyReplace, true);
    OnMain([&] {
        SaveDeviceMsg(changed);
        SaveDeviceMsg(nullptr);
    });
    EXPECT_EQ(Stored(kDinText), (Ids{{100, 5, 50}})) << "replaced, not added";
}

TEST_F(DeviceMsgHistoryTest, QueryAndDeleteReachTheDevicesStore) {
    OnMain([] {
        for (uint32_t t = 1; t <= 3; ++t) SaveDeviceMsg(MessageBag(100 + t, 9, t));
    });
    CComPtr<Answers> sink(new Answers);
    OnMain([&] {
        // The position has rand 9 in its high half and time 102 in its low half. The message at
        // the position is part of the answer: reading backwards gives 102 and then 101, and never
        // 103.
        EXPECT_TRUE(QueryDeviceHistory(kDin, (9ULL << 32) | 102, 5, 1, sink));
        EXPECT_TRUE(QueryDeviceHistory(kDin, (9ULL << 32) | 102, 1, 0, sink));
        EXPECT_TRUE(QueryDeviceHistory(kDin + 1, ~0ULL, 5, 1, sink));
        // A query without a sink is refused at once, which is why three answers are expected and
        // not four.
        EXPECT_FALSE(QueryDeviceHistory(kDin, ~0ULL, 5, 1, nullptr));
        // Deleted in the same turn as the queries but after them, so their answers still hold
        // message 102 while the store read at the end does not.
        EXPECT_TRUE(DeleteDeviceMsg(kDin, 102, 9, 0));
    });
    OnMain([] {});
    EXPECT_EQ(sink->codes, (std::vector<int32_t>{-2, -2, -2}));
    EXPECT_EQ(sink->ids, (std::vector<Ids>{{{102, 9, 2}, {101, 9, 1}}, {{102, 9, 2}}, {}}));
    EXPECT_EQ(Stored(kDinText), (Ids{{103, 9, 3}, {101, 9, 1}}));
}

// The first rename frees the device's name, so the next save starts a new conversation under it.
// The second rename draws another suffix, and both old conversations stay readable side by side.
TEST_F(DeviceMsgHistoryTest, UnbindingTwiceRenamesTwiceWithItsOwnSuffixEachTime) {
    vx::FixedRandom random({0xFF, 0xFF, 0xFF, 0xF9, 0x00, 0x00, 0x01, 0x00});  // -7, then 256
    vx::SetRandomSource(&random);
    OnMain([] {
        SaveDeviceMsg(MessageBag(100, 1, 1));
        EXPECT_TRUE(DeleteDeviceHistory(kDin));
        SaveDeviceMsg(MessageBag(200, 1, 2));
        EXPECT_TRUE(DeleteDeviceHistory(kDin));
    });
    EXPECT_EQ(Stored(kDinText), Ids{});
    EXPECT_EQ(Stored(std::wstring(kDinText) + L"_Delete_-7"), (Ids{{100, 1, 1}}));
    EXPECT_EQ(Stored(std::wstring(kDinText) + L"_Delete_256"), (Ids{{200, 1, 2}}));
}

TEST_F(DeviceMsgHistoryTest, WithoutTheHistoryServiceEveryOperationFails) {
    // Registering null removes the service, so opening the store fails before any query can be
    // queued and the sink gets no answer.
    m_host->Context()->RegisterService(IHistoryService::kIid, nullptr);
    CComPtr<Answers> sink(new Answers);
    OnMain([&] {
        EXPECT_FALSE(QueryDeviceHistory(kDin, ~0ULL, 5, 1, sink));
        EXPECT_FALSE(DeleteDeviceMsg(kDin, 1, 1, 0));
        EXPECT_FALSE(DeleteDeviceHistory(kDin));
    });
    OnMain([] {});
    EXPECT_TRUE(sink->codes.empty());
}

}  // namespace
}  // namespace devicewnd
