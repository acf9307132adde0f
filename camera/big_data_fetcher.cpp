/*
 * Sends one text request through the host's download object and passes the reply on to the result
 * sink. Request makes sure that object exists, wraps the text in a data record, nests it in a
 * request record with the command and the session key, and hands it over with the event sink bound
 * in the constructor. The host's answer returns through that sink to OnData.
 */
#include "camera/big_data_fetcher.h"

#include "platform/host/login_session.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_log.h"

namespace {
constexpr char kTag[] = "NEX.BigDataFecher";
constexpr wchar_t kTagW[] = L"NEX.BigDataFecher";
constexpr uint16_t kServiceType = 3;
}  // namespace

BigDataFecher::BigDataFecher() { m_dataSink->Bind<0>(&BigDataFecher::OnData); }

BigDataFecher::~BigDataFecher() {
    if (m_pBigDataDownload) m_pBigDataDownload->Stop();
    // The host can hold the event sink longer than the fetcher lives; without its handlers the
    // sink no longer calls into the deleted object.
    m_dataSink->ReleaseHandlers();
}

bool BigDataFecher::Init() {
    if (!m_pBigDataDownload) {
        CComPtr<IBigDataDownload> made;
        if (!plugin::HostCreateObject(IBigDataDownload::kIid, made) || !made) {
            NEX_LOG(3, kTagW, L"初始化大数据通道 失败(CreateObject(&m_pBigDataDownload))。");
            return false;
        }
        m_pBigDataDownload = made;
    }
    NEX_LOG(3, kTagW, L"初始化大数据通道 成功。");
    return true;
}

CComPtr<IMVData> BigDataFecher::MakeRequestData(const wchar_t* text) {
    CComPtr<IMVData> data;
    if (FAILED(Util::Data::CreateMVData(&data)) || !data) return {};
    data->SetStr("str_reqdata", text ? text : L"");
    return data;
}

bool BigDataFecher::Request(const wchar_t* text, uint32_t flag) {
    plugin::CheckOnMainThread(kTag, "BigDataFecher::Request");
    if (!Init()) return false;
    CComPtr<IMVData> data = MakeRequestData(text);
    CComPtr<IMVData> request;
    if (!data || FAILED(Util::Data::CreateMVData(&request)) || !request) {
        NEX_LOG(3, kTagW, L"大数据通道 设置拉取数据失败。");
        return false;
    }
    CComPtr<ILoginSessionBuffers> session;
    CComPtr<IMVBuffer> skey;
    if (!plugin::GetLoginInfoService(session) || !session ||
        FAILED(session->GetBuffer("bufZelogin2SKey", &skey)) || !skey) {
        // Emptied before its address is filled again, in case GetBuffer set it. The request then
        // still goes out, with an empty key.
        skey.Release();
        Util::Data::CreateMVBuffer(&skey);
    }
    request->SetWord("wServiceType", kServiceType);
    request->SetDWord("dwCommand", flag == 0 ? kCommandAgent : kCommandComment);
    request->SetBuf("pSkeyBuf", skey ? skey->GetData() : nullptr, skey ? skey->GetSize() : 0);
    request->SetStr("bsReqProtoMsgName", L"morvane.im.cs.cmd0x6ff.ReqBody");
    request->SetData("pReqProtoMsgData", data);
    request->SetStr("bsRspProtoMsgName", L"morvane.im.cs.cmd0x6ff.RspBody");
    const HRESULT hr = m_pBigDataDownload->Download(request, m_dataSink.Sink());
    // Success codes other than S_OK, such as S_FALSE, count as a refusal too.
    if (hr != S_OK) {
        NEX_LOG(2, kTagW, L"大数据通道 m_pBigDataDownload->Download失败。hr=%lu",
                static_cast<unsigned long>(static_cast<uint32_t>(hr)));
        return false;
    }
    return true;
}

// A result word of 0 is heard as true, and 5, for instance, as false; with no sink set the reply
// is dropped.
HRESULT BigDataFecher::OnData(IMVData* reply, uint16_t, uint32_t result) {
    // The sink may delete this fetcher: nothing of it is used after the call.
    if (IBigDataResultSink* sink = m_pResultSink) sink->OnBigDataResult(result == 0, reply, this);
    return 0;
}

void BigDataFecher::StopBigDataDownload() {
    if (m_pBigDataDownload) m_pBigDataDownload->Stop();
    NEX_LOG(3, kTagW, L"大数据通道StopBigDataDownload");
}
