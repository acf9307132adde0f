// BigDataFecher: one request of the back end's big-data service through the host's download object
// {D45EBFD0}, its reply handed to a result sink. A fetcher serves one request: its user makes it,
// sets itself as the sink, calls Request once, and deletes the fetcher in its result handler (the
// fetcher touches nothing of itself after calling the sink) or at its own teardown; deleting it
// stops the download, so no result comes afterwards. Host main thread only.
#pragma once

#include <cstdint>
#include <tuple>

#include "platform/com/com_ptr.h"
#include "platform/host/big_data_download.h"
#include "platform/host/mv_data.h"
#include "plugin/event_delegate.h"

class BigDataFecher;

// The user of a fetcher; `reply` is the host's reply record ("str_rspdata", "str_errmsg",
// "int64_ret"), `success` false when the host reported the download failed.
struct IBigDataResultSink {
    virtual void OnBigDataResult(bool success, IMVData* reply, BigDataFecher* fetcher) = 0;

protected:
    ~IBigDataResultSink() = default;
};

template <class Impl>
struct BigDataEventsForwarder : IBigDataEvents {
    using Interface = IBigDataEvents;
    using Handlers = std::tuple<HRESULT(IMVData*, uint16_t, uint32_t)>;
    HRESULT OnData(IMVData* reply, uint16_t word, uint32_t result) override {
        return static_cast<Impl*>(this)->template Invoke<0>(reply, word, result);
    }
};

class BigDataFecher {
public:
    // The request's command by flag: 0 and any other value.
    static constexpr uint32_t kCommandAgent = 0x51C;
    static constexpr uint32_t kCommandComment = 0x523;

    BigDataFecher();
    virtual ~BigDataFecher();
    BigDataFecher(const BigDataFecher&) = delete;
    BigDataFecher& operator=(const BigDataFecher&) = delete;

    // Makes the host's download object when there is none; false when the host has none.
    virtual bool Init();
    virtual HRESULT OnData(IMVData* reply, uint16_t word, uint32_t result);

    void SetResultSink(IBigDataResultSink* sink) { m_pResultSink = sink; }
    // True when the host took the request; `text` goes as it is.
    bool Request(const wchar_t* text, uint32_t flag);
    void StopBigDataDownload();

protected:
    // The request data record {"str_reqdata": text}; null when no bag could be made.
    virtual CComPtr<IMVData> MakeRequestData(const wchar_t* text);

private:
    plugin::EventDelegateHolder<BigDataFecher, BigDataEventsForwarder> m_dataSink{this};
    CComPtr<IBigDataDownload> m_pBigDataDownload;
    IBigDataResultSink* m_pResultSink = nullptr;
};
