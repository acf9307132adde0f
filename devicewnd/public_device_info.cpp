/*
 * Writes the JSON question about one device and turns the answer into a PublicDeviceInfo, which
 * MakePublicCameraInfo packs into a host data record. An answer passes its checks in order: result
 * code and body, JSON, field types, device number. Failing one of them ends in an empty optional,
 * so a caller gets complete information or none.
 */
#include "devicewnd/public_device_info.h"

#include <json/json.h>

#include "platform/host/mv_string.h"
#include "plugin/json_body.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
std::wstring MakeDeviceInfoRequest(uint64_t din) {
    Json::Value ask(Json::objectValue);
    ask["cmd"] = "CommDevSvr.deviceInfo";
    // Sent as text because many JSON readers hold numbers as doubles, which are exact up to 2^53
    // and would alter larger 64-bit numbers.
    ask["din"] = std::to_string(din);
    ask["needCookie"] = 0;
    Json::StreamWriterBuilder writer;
    // Empty indentation makes the writer put the whole request on one line.
    writer["indentation"] = "";
    return Util::Convert::Utf8ToWS(Json::writeString(writer, ask));
}

std::optional<PublicDeviceInfo> ReadDeviceInfoReply(uint64_t askedDin, IMVData* reply, const wchar_t* tag) {
    if (!reply) return std::nullopt;
    const std::string data = Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(reply, "str_rspdata").str());
    uint64_t ret = 0;
    reply->GetUInt64("int64_ret", &ret);
    if (static_cast<int64_t>(ret) != 0 || data.empty()) {
        NEX_LOG(2, tag, L"device information of %llu: result %lld, %zu bytes (%ls)",
                static_cast<unsigned long long>(askedDin), static_cast<long long>(ret), data.size(),
                Util::Data::GetMVDataStr(reply, "str_errmsg").c_str());
        return std::nullopt;
    }
    const std::optional<Json::Value> root =
        plugin::ReadJsonBody(reinterpret_cast<const uint8_t*>(data.data()), data.size(), L"device information");
    if (!root) return std::nullopt;
    plugin::JsonFields fields(*root, tag);
    const std::string dinText = fields.Str("din");
    const std::string name = fields.Str("device_name");
    const std::string serial = fields.Str("dev_sn");
    PublicDeviceInfo info;
    info.productId = fields.UInt("product_id", 0);
    info.deviceType = fields.UInt("device_type", 0);
    // The five fields are read first and judged together here, before one of them is used.
    if (!fields.Good(L"device information")) return std::nullopt;
    // Compared as decimal text, so the reply must carry the same digits as the request: "007" does
    // not answer for 7.
    if (dinText != std::to_string(askedDin)) {
        NEX_LOG(2, tag, L"device information of %llu answered for \"%hs\": ignored",
                static_cast<unsigned long long>(askedDin), dinText.c_str());
        return std::nullopt;
    }
    info.name = Util::Convert::Utf8ToWS(name);
    info.serial = Util::Convert::Utf8ToWS(serial);
    return info;
}

CComPtr<IMVData> MakePublicCameraInfo(const PublicDeviceInfo& info) {
    CComPtr<IMVData> bag;
    if (FAILED(Util::Data::CreateMVData(&bag)) || !bag) return nullptr;
    bag->SetDWord("dwProductID", info.productId);
    bag->SetStr("strSN", info.serial.c_str());
    bag->SetStr("strDeviceName", info.name.c_str());
    return bag;
}

}  // namespace devicewnd
