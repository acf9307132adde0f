/*
 * Writes a share's result into its stored message in two steps. StoreShareResult opens the peer's
 * conversation and asks for the message by time and random, passing a sink that carries the peer
 * and the new state. When the history answers, the sink sets the state in the message's data bag
 * and replaces the stored data with that bag.
 */
#include "devicewnd/device_share_store.h"

#include <string>

#include "platform/com/host_object.h"
#include "platform/host/message_history.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr wchar_t kTagW[] = L"ResendMsg";
constexpr wchar_t kChannel[] = L"buddy";

// Keeps its own copies of the peer and state, so it needs nothing from the caller by the time the
// answer comes.
class ShareRecordFound final : public com::HostObject<IHistoryAnswerSink> {
public:
    ShareRecordFound(uint32_t peer, uint32_t state) : m_nPeer(peer), m_nState(state) {}

    HRESULT OnHistoryAnswer(int32_t code, IMVData* data) override {
        if (code != IHistoryAnswerSink::kMessages) {
            NEX_LOG(2, kTagW, L"CAppChatFrameMgr::OnBatchGetRecordByTime failed, nResult = %d", code);
            return E_FAIL;
        }
        CComPtr<IMVArray> packs, bags;
        // Exactly one message must be found; with none or several there is no telling which to
        // rewrite.
        if (!data || FAILED(data->GetArray("pMsgPackList", &packs)) || !packs || packs->GetCount() != 1) {
            NEX_LOG(2, kTagW, L"CAppChatFrameMgr::OnBatchGetRecordByTime failed2");
            return E_FAIL;
        }
        CComPtr<IMsgPack> pack;
        CComPtr<IMVData> bag;
        if (FAILED(packs->QueryItem(0, IID_OF(IMsgPack), pack.ppv())) || !pack ||
            FAILED(data->GetArray("pDataInfoList", &bags)) || !bags || FAILED(bags->GetItem(0, &bag)) || !bag) {
            NEX_LOG(2, kTagW, L"CAppChatFrameMgr::OnBatchGetRecordByTime failed3");
            return E_FAIL;
        }
        const auto time = static_cast<uint32_t>(Util::Msg::GetMsgTime(pack.get()));
        const uint32_t random = Util::Msg::GetMsgRand32(pack.get());
        if (random == 0) {
            NEX_LOG(2, kTagW, L"CAppChatFrameMgr::OnBatchGetRecordByTime failed6");
            return E_FAIL;
        }
        // Only this key is set. The rest of the bag goes back as the history delivered it, which
        // matters because the whole bag is handed to ReplaceMsgData.
        bag->SetDWord("nDeviceShareResult", m_nState);
        CComPtr<IHistoryService> history;
        if (!plugin::GetHistoryService(history) || !history) {
            NEX_LOG(2, kTagW, L"CAppChatFrameMgr::OnBatchGetRecordByTime failed4");
            return E_FAIL;
        }
        CComPtr<IHistoryStore> store;
        if (FAILED(history->OpenStore(kChannel, std::to_wstring(m_nPeer).c_str(), &store)) || !store) {
            NEX_LOG(2, kTagW, L"CAppChatFrameMgr::OnBatchGetRecordByTime failed5");
            return E_FAIL;
        }
        return store->ReplaceMsgData(time, random, bag.get(), 0);
    }

private:
    const uint32_t m_nPeer;
    const uint32_t m_nState;
};

}  // namespace

void StoreShareResult(uint32_t peer, uint32_t msgTime, uint32_t msgRandom, uint32_t state) {
    plugin::CheckOnMainThread("DeviceShare", "StoreShareResult");
    CComPtr<IHistoryService> history;
    CComPtr<IHistoryStore> store;
    if (peer == 0 || msgRandom == 0 || !plugin::GetHistoryService(history) || !history ||
        FAILED(history->OpenStore(kChannel, std::to_wstring(peer).c_str(), &store)) || !store) {
        return;
    }
    CComPtr<ShareRecordFound> answer(new ShareRecordFound(peer, state));
    // The local reference ends with this function, so a later answer depends on the history
    // holding its own.
    store->GetMsgByTime(msgTime, msgRandom, 1, 1, answer.get());
}

}  // namespace devicewnd
