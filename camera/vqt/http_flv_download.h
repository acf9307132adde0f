// The native HTTP-FLV download of a pull test: sets the host's HTTP client up from the test's
// parameters and turns its events into time marks, result figures, the HTTP-FLV buffer's feed and
// the attempt's end. Every redirect target must pass the test's URL check before it is followed.
// The figures and the end go to the test through its ProbeEvents (posted, in order).
//
// Threading: main loop only; the client's events arrive there. The test may stop (and release)
// the download inside any of its events.
#pragma once

#include <cstdint>
#include <memory>

#include "camera/vqt/probes.h"
#include "camera/vqt/video_test_checks.h"
#include "platform/host/host_http_client.h"

namespace vqt {

class HttpFlvDownload final : public HttpDownloadProbe, public IHttpClientEvents {
public:
    HttpFlvDownload(const VideoTestParam& param, std::shared_ptr<ProbeEvents> events,
                    VideoTestLimits limits = VideoTestLimits::FromSettings());
    ~HttpFlvDownload() override;

    // StartHttpFlvDownload: false when the client refused to start.
    bool Start() override;
    // StopHttpClient.
    void Stop() override;
    uint32_t StatusCode() override;

    HRESULT OnDownloadComplete(CHttpClient* client, int32_t errorCode) override;
    HRESULT OnConnecting(uint32_t, uint32_t) override;
    HRESULT OnConnected(uint32_t, const wchar_t* address) override;
    HRESULT OnDownloadStart(uint32_t statusCode, int64_t contentLength) override;
    HRESULT OnRedirected(uint32_t, const wchar_t* url, uint32_t) override;
    HRESULT OnRecvData(uint32_t, uint32_t, uint32_t, const uint8_t* data, uint32_t length) override;

private:
    enum HttpState { kRequested = 0, kConnecting = 1, kConnected = 2, kStarted = 3, kReceiving = 4 };

    // Reports the figures and the end once; the client stops at once.
    void End(int32_t code);
    bool IsWebTest() const;

    const VideoTestParam m_param;
    const std::shared_ptr<ProbeEvents> m_events;
    const VideoTestLimits m_limits;
    std::unique_ptr<CHttpClient> m_client;
    uint32_t m_statusCode = 0;
    HttpState m_state = kRequested;
    bool m_bEnded = false;
    bool m_bFirstDataSeen = false;
    uint8_t m_signature[3] = {};
    uint32_t m_signatureLength = 0;
    uint32_t m_attemptStart = 0;
    uint32_t m_connectingTime = 0;
    uint32_t m_connectedTime = 0;
    HttpFigures m_figures;
};

}  // namespace vqt
