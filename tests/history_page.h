// The message bags of one history answer, in its order: the host history's ("pDataInfoList") or the
// device message service's (its own array key). Main thread only. `StoredConversation` asks the
// history for a device's whole conversation from the test's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "devicewnd/device_msg_history.h"
#include "platform/com/module.h"
#include "platform/host/message_history.h"
#include "tests/plugin_host.h"

namespace tests {

class HistoryPage : public IHistoryAnswerSink, public com::ObjectRoot {
public:
    explicit HistoryPage(const char* arrayKey) : m_arrayKey(arrayKey) {}
    void* Cast(REFIID iid) {
        return iid == IID_OF(IUnknown) || iid == IID_OF(IHistoryAnswerSink) ? static_cast<IHistoryAnswerSink*>(this)
                                                                            : nullptr;
    }
    HRESULT OnHistoryAnswer(int32_t code, IMVData* data) override {
        answered = true;
        CComPtr<IMVArray> bags;
        if (code != IHistoryAnswerSink::kMessages || !data || FAILED(data->GetArray(m_arrayKey, &bags))) return S_OK;
        for (uint32_t i = 0; i < bags->GetCount(); ++i) {
            CComPtr<IMVData> bag;
            if (SUCCEEDED(bags->GetItem(i, &bag))) messages.push_back(bag);
        }
        return S_OK;
    }
    bool answered = false;
    std::vector<CComPtr<IMVData>> messages;

private:
    const char* m_arrayKey;
};

// The device's whole stored conversation as a fresh query answers it, newest first.
inline std::vector<CComPtr<IMVData>> StoredConversation(PluginHost& host, uint64_t din) {
    CComPtr<HistoryPage> page(new com::ComObject<HistoryPage>("pDataInfoList"));
    bool asked = false;
    PluginHost::OnMain([&] { asked = devicewnd::QueryDeviceHistory(din, ~0ULL, ~0u, 1, page); });
    // The answer comes on the main loop; it is read there too.
    bool answered = false;
    std::vector<CComPtr<IMVData>> messages;
    for (int i = 0; asked && i < 100 && !answered; ++i) {
        host.Settle();
        PluginHost::OnMain([&] {
            answered = page->answered;
            messages = page->messages;
        });
    }
    return answered ? messages : std::vector<CComPtr<IMVData>>{};
}

}  // namespace tests
