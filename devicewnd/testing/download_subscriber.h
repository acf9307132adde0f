// A host-side subscriber of the media download event that keeps what it hears as lines:
// "progress <cookie> <fraction> msg=<rand|null>" and "complete <cookie> <result> <path> msg=<rand|null>",
// where rand is the message bag's NEX_Rand.
#pragma once

#include <cstdio>
#include <string>

#include "devicewnd/device_message_content.h"
#include "devicewnd/media_download_events.h"
#include "platform/host/host_subscriber.h"

namespace devicewnd::testing {

class DownloadSubscriber final : public host::Subscriber<IMediaDownloadEvents> {
public:
    DownloadSubscriber() : Subscriber({L"OnDownloadProgress", L"OnDownloadComplete"}) {}
    HRESULT OnDownloadStart() override { return S_OK; }
    HRESULT OnDownloadProgress(IMVData* progress, IMVData* msg, uint64_t cookie) override {
        double fraction = -1;
        if (progress) progress->GetDouble("progress", &fraction);
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", fraction);
        Hear("progress " + std::to_string(cookie) + " " + text + " msg=" + Rand(msg));
        return S_OK;
    }
    HRESULT OnDownloadComplete(IMVData* result, IMVData* msg, uint64_t cookie) override {
        uint32_t code = 99;
        if (result) result->GetDWord("result", &code);
        const std::string path =
            result && result->Has("filepath")
                ? Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(result, "filepath").str())
                : "-";
        Hear("complete " + std::to_string(cookie) + " " + std::to_string(code) + " " + path +
             " msg=" + Rand(msg));
        return S_OK;
    }

private:
    static std::string Rand(IMVData* msg) {
        uint32_t rand = 0;
        return msg && GetMsgRand(msg, rand) ? std::to_string(rand) : "null";
    }
};

}  // namespace devicewnd::testing
