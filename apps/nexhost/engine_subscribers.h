// The host's subscribers of the plug-in's engine events: the login (NEXEngineEvents), the device
// list and operations (NEXDeviceEvents), single data points (NEXPushEvents, registered with a
// filter of device and property ids), file and small-file transfers (NEXFileTransferEvents). Each
// keeps what it heard as a line of text, such as "OnLogin(0)" or "OnRecvDataPoint(9000000001,7,23.5)".
// Calls come on the host's main thread.
#pragma once

#include <string>
#include <vector>

#include "devicewnd/device_message.h"
#include "devicewnd/device_msg_service.h"
#include "platform/host/host_subscriber.h"
#include "platform/host/mv_string.h"
#include "plugin/engine_interfaces.h"

namespace apps {

class LoginSubscriber final : public host::Subscriber<NEXEngineEvents> {
public:
    LoginSubscriber() : Subscriber({L"OnLogin"}) {}
    HRESULT OnLogin(int32_t error) override {
        Hear("OnLogin(" + std::to_string(error) + ")");
        return S_OK;
    }
    // "login N" once the first login ended with N, else empty.
    std::string Result() {
        const std::vector<std::string> heard = Heard();
        return heard.empty() ? std::string() : "login " + heard.front().substr(8, heard.front().size() - 9);
    }
};

class DeviceSubscriber final : public host::Subscriber<NEXDeviceEvents> {
public:
    DeviceSubscriber() : Subscriber({L"OnSvrDeviceListChange", L"OnDeviceOperationRst"}) {}
    HRESULT OnSvrDeviceListChange() override {
        Hear("OnSvrDeviceListChange()");
        return S_OK;
    }
    HRESULT OnNfcDeviceListChange() override { return S_OK; }
    HRESULT OnDeviceOperationRst(uint64_t din, int32_t op, int32_t result, uint64_t uin) override {
        Hear("OnDeviceOperationRst(" + std::to_string(din) + "," + std::to_string(op) + "," +
             std::to_string(result) + "," + std::to_string(uin) + ")");
        return S_OK;
    }
    HRESULT OnAdminUnBind(uint64_t, int32_t, BSTR) override { return S_OK; }
    HRESULT OnPrintJobNotify(int32_t, BSTR, uint64_t, int32_t) override { return S_OK; }
};

class DataPointSubscriber final : public host::Subscriber<NEXPushEvents> {
public:
    DataPointSubscriber() : Subscriber({L"OnRecvDataPoint"}) {}
    HRESULT OnRecvDataPoint(IMVData* inst, BSTR, IMVData* point) override {
        uint64_t din = 0;
        uint32_t id = 0;
        if (inst) inst->GetUInt64("u64TargetId", &din);
        if (point) point->GetDWord("dwPropertyId", &id);
        CComPtr<IMVBuffer> value;
        std::string text;
        if (point && SUCCEEDED(point->GetBuf("bufValueData", &value)) && value) {
            text.assign(reinterpret_cast<const char*>(value->GetData()), value->GetSize());
        }
        Hear("OnRecvDataPoint(" + std::to_string(din) + "," + std::to_string(id) + "," + text + ")");
        return S_OK;
    }
    HRESULT OnAckDataPoint(uint64_t, uint32_t, uint32_t, IMVData*) override { return S_OK; }
    HRESULT OnPushMsg(uint64_t, IMVArray*) override { return S_OK; }
    HRESULT OnSendCCDataPointAskAckResult(int32_t, uint64_t, uint32_t) override { return S_OK; }
};

// A completion line carries the session's file path: "OnTransferComplete(5,0,/data/a.bin)".
class FileSubscriber final : public host::Subscriber<NEXFileTransferEvents> {
public:
    FileSubscriber() : Subscriber({L"OnTransferProgress", L"OnTransferComplete", L"OnFileInCome"}) {}
    HRESULT OnTransferProgress(uint64_t cookie, uint64_t progress, uint64_t max) override {
        Hear("OnTransferProgress(" + std::to_string(cookie) + "," + std::to_string(progress) + "," +
             std::to_string(max) + ")");
        return S_OK;
    }
    HRESULT OnTransferComplete(uint64_t cookie, int32_t error, IMVData* info) override {
        CMVBSTR path;
        if (info) info->GetStr("strFilePath", &path);
        Hear("OnTransferComplete(" + std::to_string(cookie) + "," + std::to_string(error) + "," +
             Util::Convert::Utf8FromWS(path.str()) + ")");
        return S_OK;
    }
    HRESULT OnFileInCome(uint64_t cookie, IMVData* inst) override {
        uint64_t from = 0;
        if (inst) inst->GetUInt64("u64TargetId", &from);
        Hear("OnFileInCome(" + std::to_string(cookie) + "," + std::to_string(from) + ")");
        return S_OK;
    }
    HRESULT OnMiniFileTransferProgress(uint64_t, uint64_t, uint64_t) override { return S_OK; }
    HRESULT OnMiniFileTransferComplete(uint64_t, int32_t, BSTR, BSTR) override { return S_OK; }
};

// The ends of small-file transfers (a print task's upload among them), with the cookie, the result
// and the first text (a download's file): "OnMiniFileTransferComplete(5,0,/recv/a1b2)".
class MiniFileSubscriber final : public host::Subscriber<NEXFileTransferEvents> {
public:
    MiniFileSubscriber() : Subscriber({L"OnMiniFileTransferComplete"}) {}
    HRESULT OnTransferProgress(uint64_t, uint64_t, uint64_t) override { return S_OK; }
    HRESULT OnTransferComplete(uint64_t, int32_t, IMVData*) override { return S_OK; }
    HRESULT OnFileInCome(uint64_t, IMVData*) override { return S_OK; }
    HRESULT OnMiniFileTransferProgress(uint64_t, uint64_t, uint64_t) override { return S_OK; }
    HRESULT OnMiniFileTransferComplete(uint64_t cookie, int32_t error, BSTR text, BSTR) override {
        Hear("OnMiniFileTransferComplete(" + std::to_string(cookie) + "," + std::to_string(error) + "," +
             Util::Convert::Utf8FromWS(text ? text : L"") + ")");
        return S_OK;
    }
};

// The registration filter of a data-point subscriber: one record of device and property id texts
// ("" or "*" for any).
inline CComPtr<IMVData> DataPointFilter(const std::wstring& din, const std::wstring& propertyId) {
    CComPtr<IMVData> filter, entry;
    CComPtr<IMVArray> info;
    Util::Data::CreateMVData(&filter);
    Util::Data::CreateMVData(&entry);
    Util::Data::CreateMVArray(&info);
    entry->SetStr("din", din.c_str());
    entry->SetStr("propertyid", propertyId.c_str());
    info->Append(entry);
    filter->SetArray("info", info);
    return filter;
}

// The device message service's announcements: "OnMsgCome(<device>,<type>,<text>)", the text of a text
// message, the title of the others.
class MsgComeSubscriber final : public host::Subscriber<IDeviceMsgEvents> {
public:
    MsgComeSubscriber() : Subscriber({L"OnMsgCome"}) {}
    HRESULT OnMsgCome(IMVData* msg) override {
        uint64_t din = 0;
        uint32_t type = 0;
        if (msg) msg->GetUInt64(devicewnd::kKeySendUin, &din);
        if (msg) msg->GetDWord(devicewnd::kKeyType, &type);
        const char* key = type == devicewnd::kMsgTypeText ? devicewnd::kKeyRawMsg : devicewnd::kKeyTitle;
        Hear("OnMsgCome(" + std::to_string(din) + "," + std::to_string(type) + "," +
             Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(msg, key).str()) + ")");
        return S_OK;
    }
};

}  // namespace apps
