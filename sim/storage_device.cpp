/*
 * Plays a storage device that answers transfer requests, sends and stores files and reports on
 * each leg. Control enters in three places: the peer's message sink brings requests, its
 * session-end sink brings received files, and the CGI handler serves fetches. Answers and reports
 * both leave through Send, which pushes them as data points or queues them for ServeFetch. The
 * mutex guards switches, queue and records, and is released before files are sent or the push sink
 * is called, so those calls may lead back into this object.
 */
#include "sim/storage_device.h"

#include <json/json.h>

#include <filesystem>
#include <memory>

#include "litetransfer/tasks/task_status.h"
#include "platform/base/log.h"
#include "platform/host/proto/msgtype0x210_submsgtype0x90.pb.h"
#include "sim/json_object.h"
#include "sim/web_server.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.storage_device";
constexpr uint32_t kProperty = 90002;
using PushNotice = morvane::im::s2c::msgtype0x210::submsgtype0x90::MsgBody;

// What its peers send it: device messages, a transfer's extra data, a query's data parameter.
constexpr size_t kMaxJsonText = 1 << 20;  // as much as the plug-in reads of a device message

std::optional<Json::Value> Read(const std::string& text) { return ReadJsonObject(text, kMaxJsonText); }

std::string Write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A missing key, a value of another type and a non-object all give an empty string, so callers
// cannot tell them from an empty value.
std::string Text(const Json::Value& object, const char* key) {
    return object.isObject() && object[key].isString() ? object[key].asString() : std::string();
}

// The query parameter `name` of a target, percent-decoded.
std::string QueryParam(const std::string& target, const std::string& name) {
    // The leading '?' or '&' keeps "data" from matching inside a longer name such as "metadata".
    size_t at = target.find("?" + name + "=");
    if (at == std::string::npos) at = target.find("&" + name + "=");
    if (at == std::string::npos) return {};
    // Steps over the separator, the name and '=': for "data" that is 6 characters. Without a later
    // '&' the substr below runs to the end of the target.
    const size_t begin = at + name.size() + 2;
    const std::string raw = target.substr(begin, target.find('&', begin) - begin);
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        // "%7B" becomes "{". A '%' with fewer than two characters behind it is copied as it
        // stands, and so is '+'.
        if (raw[i] == '%' && i + 2 < raw.size()) {
            out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

}  // namespace

StorageDevice::StorageDevice(uint64_t din, uint64_t account, const std::string& root, const std::string& recvFolder,
                             DeviceService& devices, FileServerService& fileServer)
    : m_u64Din(din), m_u64Account(account), m_strRoot(root), m_devices(devices),
      m_peer(din, recvFolder, devices, fileServer) {
    // The error_code overloads keep a folder that cannot be made from throwing here; the trouble
    // shows later, when a file is looked up or stored.
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    std::filesystem::create_directories(recvFolder, ec);
    // Both sinks capture `this`, so the device must stay at its address while the peer can call
    // them.
    m_peer.SetMessageSink([this](const RoutedMessage& message) { OnMessage(message); });
    m_peer.SetSessionEndSink([this](const DeviceTransferPeer::SessionEvents& events, const std::string& path) {
        OnSessionEnd(events, path);
    });
}

void StorageDevice::SetSwitches(Switches switches) {
    std::lock_guard lock(m_mutex);
    m_switches = std::move(switches);
}

void StorageDevice::SetPushNoticeSink(SysDataSink sink) {
    std::lock_guard lock(m_mutex);
    m_pushNotice = std::move(sink);
}

void StorageDevice::ServeCgi(WebServer& web, const std::string& sessionKey) {
    {
        // The key is set before the handler is registered, so the first fetch is already checked
        // against it.
        std::lock_guard lock(m_mutex);
        m_strSessionKey = sessionKey;
    }
    web.SetCgiHandler("/cgi/get_data_point", [this](const WebServer::CgiCall& call) {
        auto [status, json] = ServeFetch(call.target, call.cookie);
        return WebServer::CgiReply{status, std::move(json)};
    });
}

std::vector<std::string> StorageDevice::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_vecRequests;
}

std::vector<uint32_t> StorageDevice::Fetches() const {
    std::lock_guard lock(m_mutex);
    return m_vecFetches;
}

// Works on the path's text alone, so it also resolves folders that do not exist yet.
std::string StorageDevice::ResolveInRoot(const std::string& devicePath) const {
    std::string relative = devicePath;
    for (char& c : relative) {
        // Turned into '/' first, so that "..\" counts as a step up in the check below.
        if (c == '\\') c = '/';
    }
    const std::filesystem::path root = std::filesystem::path(m_strRoot).lexically_normal();
    // relative_path drops a leading '/', which would otherwise replace the root. With root
    // "/srv/nas", "/docs/../a.txt" becomes "/srv/nas/a.txt", while "../x" becomes "/srv/x" and is
    // refused below.
    const std::filesystem::path full = (root / std::filesystem::path(relative).relative_path()).lexically_normal();
    const auto [end, at] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
    // Compared component by component, so "/srv/nas2" does not pass for "/srv/nas". A root written
    // with a trailing '/' ends in an empty component, which may differ.
    if (end != root.end() && !(std::next(end) == root.end() && end->empty())) return {};
    return full.string();
}

void StorageDevice::OnMessage(const RoutedMessage& message) {
    if (message.strApiName != "set_data_point") return;
    for (const SimDataPoint& point : message.vecPoints) {
        if (point.dwPropertyId == kProperty) OnRequest(point.strValue);
    }
}

void StorageDevice::OnRequest(const std::string& json) {
    const std::optional<Json::Value> request = Read(json);
    if (!request || !(*request)["subid"].isInt()) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "storage device drops a request it cannot read");
        return;
    }
    // One copy serves the whole request, so a switch changed meanwhile does not alter this loop's
    // decisions, and no lock is held while sending.
    Switches switches;
    {
        std::lock_guard lock(m_mutex);
        m_vecRequests.push_back(json);
        switches = m_switches;
    }
    const int subid = (*request)["subid"].asInt();
    Json::Value answer(Json::objectValue);
    answer["subid"] = subid;
    answer["ret"] = 0;
    answer["failed_tasks"] = Json::Value(Json::arrayValue);
    if (subid == 1002) {
        std::lock_guard lock(m_mutex);
        // Keys are not taken out again, so a later upload under the same key also ends with ret 1.
        // Downloads do not consult this set.
        for (const Json::Value& task : (*request)["tasks"]) m_setCancelled.insert(Text(task, "task_key"));
    }
    // Collected first, so that the answer goes out before the reports and files of its tasks.
    std::vector<std::pair<std::string, std::string>> sends;  // key, real path
    if (subid == 1001 && (*request)["files"].isArray()) {
        for (const Json::Value& file : (*request)["files"]) {
            const std::string key = Text(file, "task_key");
            const std::string path = ResolveInRoot(Text(file, "path"));
            if (switches.failTasks.count(key) || path.empty() || !std::filesystem::is_regular_file(path)) {
                Json::Value failed(Json::objectValue);
                failed["task_key"] = key;
                answer["failed_tasks"].append(failed);
                // One bad file marks the whole answer, yet the good ones are still sent: with two
                // files and one missing, `failed_tasks` holds one key and the other file follows.
                answer["ret"] = -9998;
            } else {
                sends.emplace_back(key, path);
            }
        }
    }
    Send(Write(answer));
    for (const auto& [key, path] : sends) {
        const uint64_t size = std::filesystem::file_size(path);
        ReportProgress(key, path, size);
        // The end report precedes the file itself. Under bStall Report stays silent, and the check
        // below holds the file back too.
        Report(key, path, 2, size, size, switches.bFailLeg ? 1 : 0);
        if (switches.bFailLeg || switches.bStall) continue;
        Json::Value with(Json::objectValue);
        Json::Value item(Json::objectValue);
        // Travels with the file as its extra data, which is how the receiver can match the file to
        // its task.
        item["task_key"] = key;
        with["datapoint"].append(item);
        m_peer.SendFile(m_u64Account, path, "NASDevFile", Write(with));
    }
}

void StorageDevice::OnSessionEnd(const DeviceTransferPeer::SessionEvents& events, const std::string& given) {
    // Only files that arrived in full go on; sessions in which this device was the sender were
    // already reported by OnRequest.
    if (events.session.bSend || events.vecStatus.empty() || events.vecStatus.back() != TaskStatus_Suc_2) return;
    const std::string path = given.empty() ? std::string(events.session.strSrcPath) : given;
    // A "Device" session's service data is {1: business name, 2: the sender's extra data}.
    const std::optional<std::vector<WireField>> service = ParseMessage(events.session.bufServiceData);
    const std::optional<Json::Value> extra = service ? Read(TextOf(*service, 2)) : std::nullopt;
    if (!extra) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "storage device got %s without its task", path.c_str());
        return;
    }
    const std::string key = Text(*extra, "task_key");
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string folder = ResolveInRoot(Text(*extra, "dest_path"));
    std::error_code ec;
    // Read before the rename, after which nothing is left at this path.
    uint64_t size = std::filesystem::file_size(path, ec);
    bool stored = !folder.empty() && !name.empty();
    if (stored) {
        std::filesystem::create_directories(folder, ec);
        // This result alone decides: if the folder could not be made, the rename fails as well. A
        // rename does not copy between file systems, so the receive folder and the root must share
        // one.
        std::filesystem::rename(path, std::filesystem::path(folder) / name, ec);
        stored = !ec;
    }
    if (!stored) vxsyslog(VXLOG_WARNING, kTag, __LINE__, "storage device refuses to store %s", name.c_str());
    bool failLeg = false;
    {
        std::lock_guard lock(m_mutex);
        // Looked at after storing, so a cancelled or failed leg reports ret 1 although its file
        // may already lie in the folder.
        failLeg = m_switches.bFailLeg || m_setCancelled.count(key);
    }
    ReportProgress(key, name, size);
    Report(key, name, 2, size, size, stored && !failLeg ? 0 : 1);
}

void StorageDevice::ReportProgress(const std::string& key, const std::string& file, uint64_t size) {
    // Whole-number division comes first: 900 bytes report 300 and 600, 10 bytes report 3 and 6,
    // and 2 bytes report 0 twice.
    Report(key, file, 1, size / 3, size, 0);
    Report(key, file, 1, size / 3 * 2, size, 0);
}

void StorageDevice::Report(const std::string& key, const std::string& file, int status, uint64_t progress,
                           uint64_t max, int ret) {
    Switches switches;
    {
        std::lock_guard lock(m_mutex);
        switches = m_switches;
    }
    // Silences 1004 reports only; answers to requests go straight to Send and still leave.
    if (switches.bStall) return;
    Json::Value report(Json::objectValue);
    report["subid"] = 1004;
    report["task_key"] = key;
    report["file"] = file;
    // With bFlatProgress both progress reports say 1 whatever the size, while the end report keeps
    // its true value.
    report["progress"] = Json::UInt64(status == 1 && switches.bFlatProgress ? 1 : progress);
    report["max"] = Json::UInt64(max);
    report["status"] = status;
    report["ret"] = ret;
    const std::string text = Write(report);
    Send(text);
    if (status == 1 && switches.bRepeatProgress) Send(text);
}

void StorageDevice::Send(const std::string& json) {
    SysDataSink notice;
    bool push = false;
    uint32_t seq = 0;
    {
        std::lock_guard lock(m_mutex);
        push = m_switches.bPushRoute;
        // Queued before the notice goes out, so a fetch that the notice sets off finds the report.
        if (push) m_queue.push_back(json);
        // Copied so that it can be called without the lock, which ServeFetch needs. With no sink
        // set, the report just waits in the queue.
        notice = m_pushNotice;
        seq = ++m_dwSeq;
    }
    if (!push) {
        m_devices.PushDataPoints(m_u64Din, "set_data_point", {{kProperty, json, "string", std::to_string(seq)}});
    } else if (notice) {
        PushNotice notify;
        notify.mutable_msg_head()->set_uint32_cmd(1);
        auto* body = notify.mutable_msg_body()->mutable_msg_dp_notify_body();
        body->set_uint64_din(m_u64Din);
        // The notice names the property but carries no value; the host has to fetch that.
        body->add_rpt_msg_notify_info()->set_uint32_propertyid(kProperty);
        const std::string bytes = notify.SerializeAsString();
        notice(0x210, 0x90, CBIBuffer(std::string_view(bytes)));
    }
}

std::pair<unsigned, std::string> StorageDevice::ServeFetch(const std::string& target, const std::string& cookie) {
    // Held throughout, so two fetches at once cannot take the same report.
    std::lock_guard lock(m_mutex);
    const size_t at = cookie.find("skey=");
    // Demands at least one character after "skey=", so "skey=;" counts as no key, even when no
    // session key is set to compare with.
    const bool hasKey = at != std::string::npos && at + 5 < cookie.size() && cookie[at + 5] != ';';
    if (!hasKey || (!m_strSessionKey.empty() && cookie.find("skey=" + m_strSessionKey) == std::string::npos)) {
        return {403, "{\"ret\":-1,\"msg\":\"no session key\"}"};
    }
    const std::optional<Json::Value> data = Read(QueryParam(target, "data"));
    uint32_t num = 1;
    if (data && (*data)["data"].isArray() && (*data)["data"][0].isObject()) {
        // `num` must be a JSON string: "5" asks for five, while a bare number reads as empty text
        // and gives 0. Without a usable "data" parameter the fetch takes one.
        num = static_cast<uint32_t>(std::strtoul(Text((*data)["data"][0], "num").c_str(), nullptr, 10));
    }
    m_vecFetches.push_back(num);
    Json::Value values(Json::arrayValue);
    // Stops at whichever ends first: with three reports waiting and num 5, three are served.
    // Served reports leave the queue and are not offered again.
    for (uint32_t i = 0; i < num && !m_queue.empty(); ++i) {
        Json::Value value(Json::objectValue);
        value["value"] = m_queue.front();
        m_queue.pop_front();
        values.append(value);
    }
    Json::Value item(Json::objectValue);
    item["id"] = kProperty;
    item["val_list"] = values;
    Json::Value reply(Json::objectValue);
    reply["ret"] = 0;
    reply["list"].append(item);
    return {200, Write(reply)};
}

}  // namespace sim
