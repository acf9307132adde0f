// The message bags of one history answer, in its order: the host history's ("pDataInfoList") or the
// device message service's (its own array key). Main thread only.
#pragma once

#include <vector>

#include "platform/com/module.h"
#include "platform/host/message_history.h"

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

}  // namespace tests
