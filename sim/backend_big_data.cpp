/*
 * Answers device-information requests that reach the back end as length-prefixed binary. A request
 * is unpacked to its JSON text, recorded, checked for the one command served here, and answered
 * from a set answer or else from the device database. The result is packed again with its return
 * code and error text. The mutex covers the set answers and the recorded texts.
 */
#include "sim/backend_big_data.h"

#include <json/json.h>

#include <cstdlib>
#include <memory>

#include "platform/base/log.h"
#include "platform/base/pack.h"
#include "sim/json_object.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.bigdata";
constexpr size_t kMaxRequestText = 64 * 1024;

// Reads a text behind a 4-byte length (`longLength`) or a 2-byte one. The length is checked
// against the bytes left before anything is copied, so an overlong length fails without reading
// past the buffer.
bool GetText(CBIPack& in, bool longLength, std::string& out) {
    uint16_t shortLen = 0;
    uint32_t len = 0;
    if (longLength ? !in.GetU32(len) : !in.GetU16(shortLen)) return false;
    if (!longLength) len = shortLen;
    if (len > in.Remaining()) return false;
    out.assign(reinterpret_cast<const char*>(in.Current()), len);
    return in.Skip(len);
}

// The request text of a link request, or nothing for bytes that are not one.
std::optional<std::string> RequestText(const CBIBuffer& body) {
    CBIPack in(body.GetBuffer(), body.GetSize());
    uint16_t serviceType = 0;
    uint32_t command = 0, skeyLen = 0;
    std::string reqName, text, rspName;
    // The reads must stay in wire order, since each moves the cursor for the next. Bytes left over
    // after the last name also refuse the request.
    if (!in.GetU16(serviceType) || !in.GetU32(command) || !in.GetU32(skeyLen) || !in.Skip(skeyLen) ||
        !GetText(in, false, reqName) || !GetText(in, true, text) || !GetText(in, false, rspName) ||
        in.Remaining()) {
        return std::nullopt;
    }
    return text;
}

CBIBuffer Encode(const SimBigDataAnswer& answer) {
    CBIPack out;
    out.PutU64(static_cast<uint64_t>(answer.nRet));
    out.PutU32(static_cast<uint32_t>(answer.strRspData.size()));
    out.PutBuf(answer.strRspData.data(), answer.strRspData.size());
    // The error length has only 16 bits, so a 70000-byte text is cut to 65535 and the prefix still
    // matches the bytes that follow.
    const size_t errLen = answer.strErrMsg.size() > 0xFFFF ? 0xFFFF : answer.strErrMsg.size();
    out.PutU16(static_cast<uint16_t>(errLen));
    out.PutBuf(answer.strErrMsg.data(), errLen);
    return out.Detach();
}

}  // namespace

BigDataService::BigDataService(Backend& backend, const DeviceDatabase& devices) : m_devices(devices) {
    // The handler holds `this`, so the service must stay alive and in place while the back end can
    // run the command.
    backend.SetHandler("host.bigdata", [this](const SimRequest& request) { return Handle(request); });
}

void BigDataService::SetAnswer(uint64_t din, SimBigDataAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_mapAnswers[din] = std::move(answer);
}

std::vector<std::string> BigDataService::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_vecRequests;
}

std::optional<CBIBuffer> BigDataService::Handle(const SimRequest& request) {
    const std::optional<std::string> text = RequestText(request.bufBody);
    if (!text) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "unreadable big-data request (%zu bytes)",
                 request.bufBody.GetSize());
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the JSON is looked at, so texts answered with "unknown command" are
        // listed too.
        m_vecRequests.push_back(*text);
    }
    const std::optional<Json::Value> root = ReadJsonObject(*text, kMaxRequestText);
    // isString comes before asString because JsonCpp throws when an object or array is asked for
    // as a string.
    if (!root || !(*root)["cmd"].isString() || (*root)["cmd"].asString() != "CommDevSvr.deviceInfo" ||
        !(*root)["din"].isString()) {
        return Encode({-1, "", "unknown command"});
    }
    return Encode(DeviceInfo((*root)["din"].asString()));
}

SimBigDataAnswer BigDataService::DeviceInfo(const std::string& dinText) const {
    const uint64_t din = std::strtoull(dinText.c_str(), nullptr, 10);
    {
        std::lock_guard lock(m_mutex);
        // A set answer wins before the database is asked, so it also works for a din the database
        // does not know.
        if (const auto it = m_mapAnswers.find(din); it != m_mapAnswers.end()) return it->second;
    }
    const std::optional<SimDeviceInfo> info = m_devices.DeviceInfo(din);
    if (!info) return {kSimNoSuchDevice, "", "no such device"};
    Json::Value answer(Json::objectValue);
    answer["din"] = std::to_string(din);
    answer["device_name"] = info->device.strName;
    answer["dev_sn"] = info->device.strSerialNum;
    answer["product_id"] = info->device.dwProductId;
    answer["device_type"] = info->dwDeviceType;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return {0, Json::writeString(writer, answer), ""};
}

}  // namespace sim
