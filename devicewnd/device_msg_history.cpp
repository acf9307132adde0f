/*
 * Maps a device id to a conversation in the host's history and passes saves, queries and deletes
 * on to it. Saving goes straight to the host's message call, while the other operations first open
 * the device's store and report false if that fails. Both ways must use the same channel and the
 * same decimal text of the id, or saved messages could not be found again.
 */
#include "devicewnd/device_msg_history.h"

#include <cwchar>
#include <string>

#include "devicewnd/device_message.h"
#include "platform/host/host_random.h"
#include "platform/host/msg_pack.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr const char* kTag = "DeviceMsgHistory";
constexpr wchar_t kLogTag[] = L"DeviceMsgHistory";
constexpr wchar_t kChannel[] = L"nexdevice";

bool OpenDeviceStore(uint64_t din, CComPtr<IHistoryStore>& store) {
    CComPtr<IHistoryService> history;
    if (!plugin::GetHistoryService(history) || !history) return false;
    // A success code without a store also counts as failure, so callers may use the store once
    // this returns true.
    return SUCCEEDED(history->OpenStore(kChannel, std::to_wstring(din).c_str(), &store)) && store;
}

}  // namespace

void SaveDeviceMsg(IMVData* msg) {
    plugin::CheckOnMainThread(kTag, "SaveDeviceMsg");
    uint64_t sender = 0, self = 0;
    uint32_t time = 0, rand = 0;
    if (!msg || FAILED(msg->GetUInt64(kKeySendUin, &sender)) || FAILED(msg->GetUInt64(kKeySelfUin, &self))) {
        NEX_LOG(2, kLogTag, L"SaveDeviceMsg: no sender or self id; not saved");
        return;
    }
    const std::wstring selfText = std::to_wstring(self), senderText = std::to_wstring(sender);
    CComPtr<IMsgPack> pack;
    if (FAILED(msg->GetDWord(kKeyTime, &time)) || FAILED(msg->GetDWord(kKeyRand, &rand)) ||
        FAILED(Util::Msg::CreateMsgPack(&pack))) {
        NEX_LOG(2, kLogTag, L"SaveDeviceMsg: no time or rand; not saved");
        return;
    }
    // The pack gets the bag's own time and rand, the pair by which DeleteDeviceMsg later names the
    // message.
    Util::Msg::SetMsgTime(pack, time);
    Util::Msg::SetMsgRand32(pack, rand);
    Util::Msg::SaveMsg194(kChannel, selfText.c_str(), senderText.c_str(), senderText.c_str(), 0, 0, pack, msg,
                          nullptr);
}

bool QueryDeviceHistory(uint64_t din, uint64_t from, uint32_t count, uint32_t reverse,
                        IHistoryAnswerSink* sink) {
    plugin::CheckOnMainThread(kTag, "QueryDeviceHistory");
    CComPtr<IHistoryStore> store;
    return OpenDeviceStore(din, store) && SUCCEEDED(store->QueryMsg(from, count, reverse, sink));
}

bool DeleteDeviceMsg(uint64_t din, uint32_t time, uint32_t rand, uint32_t flag) {
    plugin::CheckOnMainThread(kTag, "DeleteDeviceMsg");
    CComPtr<IHistoryStore> store;
    return OpenDeviceStore(din, store) && SUCCEEDED(store->DeleteMsg(time, rand, flag));
}

bool DeleteDeviceHistory(uint64_t din) {
    plugin::CheckOnMainThread(kTag, "DeleteDeviceHistory");
    CComPtr<IHistoryStore> store;
    if (!OpenDeviceStore(din, store)) return false;
    wchar_t suffix[16];
    // The longest result, "_-2147483648", takes 12 characters and a terminator, so 16 are enough.
    std::swprintf(suffix, 16, L"_%d", Util::Sys::Random());
    const std::wstring renamed = std::to_wstring(din) + L"_Delete" + suffix;
    // Stricter than SUCCEEDED: another success code, such as S_FALSE, is reported as not renamed.
    return store->Rename(renamed.c_str(), 0) == S_OK;
}

}  // namespace devicewnd
