// A big-data download object for tests of its callers: it keeps the last request record and reply
// sink it was given, answers Download with `answer` and counts its stops; the test answers through
// the kept sink. Main loop only, as the host's object.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/big_data_download.h"

namespace host::testing {

class RecordingBigDataDownload final : public com::HostObject<IBigDataDownload> {
public:
    HRESULT Download(IMVData* request, IBigDataEvents* sink) override {
        this->request = request;
        this->sink = sink;
        return answer;
    }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Stop() override {
        ++stops;
        return S_OK;
    }

    CComPtr<IMVData> request;
    CComPtr<IBigDataEvents> sink;
    HRESULT answer = S_OK;
    int stops = 0;
};

}  // namespace host::testing
