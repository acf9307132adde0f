/*
 * Builds the JSON texts sent to a storage device and reads the ones that come back. Each builder
 * fills a Json::Value and turns it into text through Write. Each reader starts at ReadObject,
 * which bounds size and depth and rejects what is no object. The fields of device messages then go
 * through WideOf, IntOf and U64Of, where a missing or wrongly typed field becomes an empty or zero
 * value, so one bad field does not cost the whole message. No state is kept between calls.
 */
#include "webbridge/nas_device_messages.h"

#include <json/json.h>

#include <memory>

#include "platform/host/mv_string.h"

namespace webbridge {
namespace {

// 1 << 20 is 1048576 bytes: a text of exactly that size is still parsed, one byte more is refused
// before a reader is even built.
constexpr size_t kMaxJsonBytes = 1 << 20;
constexpr unsigned kMaxJsonDepth = 16;

std::optional<Json::Value> ReadObject(std::string_view json) {
    if (json.size() > kMaxJsonBytes) return std::nullopt;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = kMaxJsonDepth;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) return std::nullopt;
    } catch (const std::exception&) {  // the reader throws past its nesting limit
        return std::nullopt;
    }
    // Callers index the result by member name without a check, and jsoncpp raises an error when an
    // array or a plain value is indexed that way.
    if (!root.isObject()) return std::nullopt;
    return root;
}

std::string Write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string Utf8(const std::wstring& text) { return Util::Convert::Utf8FromWS(text); }

std::wstring WideOf(const Json::Value& value) {
    return value.isString() ? Util::Convert::Utf8ToWS(value.asString()) : std::wstring();
}

// isInt also checks the range, so 3000000000 gives 0, as do the text "5" and a missing member.
int32_t IntOf(const Json::Value& value) { return value.isInt() ? value.asInt() : 0; }

// A negative number is no uint64 and gives 0 rather than wrapping to a huge value.
uint64_t U64Of(const Json::Value& value) { return value.isUInt64() ? value.asUInt64() : 0; }

DeviceTaskReport ReportOf(const Json::Value& item) {
    DeviceTaskReport report;
    // An item that is no object still yields a report, with an empty task key and zeros, so the
    // caller gets one report per item.
    if (!item.isObject()) return report;
    report.strTaskKey = WideOf(item["task_key"]);
    report.u64Progress = U64Of(item["progress"]);
    report.u64Max = U64Of(item["max"]);
    report.nStatus = IntOf(item["status"]);
    report.nRet = IntOf(item["ret"]);
    return report;
}

}  // namespace

std::string BuildStartDownload(const std::vector<DownloadRequestFile>& files) {
    Json::Value root(Json::objectValue);
    root["subid"] = kSubIdStartDownload;
    root["platform"] = 1;
    // The array is set before the loop so that an empty file list is written as [] and not left
    // out; `list` refers into `root`, so appending fills the final document.
    Json::Value& list = root["files"] = Json::Value(Json::arrayValue);
    for (const DownloadRequestFile& file : files) {
        Json::Value item(Json::objectValue);
        item["path"] = Utf8(file.strPath);
        item["type"] = file.nType;
        item["task_key"] = Utf8(file.strTaskKey);
        list.append(item);
    }
    return Write(root);
}

std::string BuildTaskControl(const std::vector<std::wstring>& keys) {
    Json::Value root(Json::objectValue);
    root["subid"] = kSubIdTaskControl;
    Json::Value& list = root["tasks"] = Json::Value(Json::arrayValue);
    for (const std::wstring& key : keys) {
        Json::Value item(Json::objectValue);
        item["task_key"] = Utf8(key);
        list.append(item);
    }
    return Write(root);
}

std::string BuildUploadExtra(const std::wstring& taskKey, const std::wstring& destPath) {
    Json::Value root(Json::objectValue);
    root["task_key"] = Utf8(taskKey);
    root["dest_path"] = Utf8(destPath);
    return Write(root);
}

std::string BuildGetDataPointData(uint32_t num) {
    Json::Value item(Json::objectValue);
    item["num"] = std::to_string(num);
    item["propertyid"] = kStoragePropertyId;
    item["type"] = "1";
    Json::Value root(Json::objectValue);
    // The member does not exist yet: indexing creates it as null, and append turns a null value
    // into an array.
    root["data"].append(item);
    return Write(root);
}

std::optional<DeviceMessage> ParseDeviceMessage(std::string_view json) {
    const std::optional<Json::Value> root = ReadObject(json);
    if (!root) return std::nullopt;
    DeviceMessage message;
    // A missing `subid` becomes 0, which matches no branch below; the message is still returned,
    // with both lists empty.
    message.nSubId = IntOf((*root)["subid"]);
    message.nRet = IntOf((*root)["ret"]);
    if (message.nSubId == kSubIdStartDownload || message.nSubId == kSubIdTaskControl) {
        const Json::Value& failed = (*root)["failed_tasks"];
        if (failed.isArray()) {
            for (const Json::Value& item : failed) {
                if (item.isObject()) message.vecFailedTasks.push_back(WideOf(item["task_key"]));
            }
        }
    } else if (message.nSubId == kSubIdTaskReport) {
        const Json::Value& tasks = (*root)["tasks"];
        // A missing, mistyped or empty `tasks` makes the message itself the one report, so a 1004
        // message carries at least one.
        if (tasks.isArray() && !tasks.empty()) {
            for (const Json::Value& item : tasks) message.vecReports.push_back(ReportOf(item));
        } else {
            message.vecReports.push_back(ReportOf(*root));
        }
    }
    return message;
}

std::optional<std::vector<std::vector<std::string>>> ParseGetDataPointReply(std::string_view json) {
    const std::optional<Json::Value> root = ReadObject(json);
    // `ret` has to be present and 0: a missing one reads as null, which is no int, and counts as a
    // failed reply.
    if (!root || !(*root)["ret"].isInt() || (*root)["ret"].asInt() != 0 || !(*root)["list"].isArray()) {
        return std::nullopt;
    }
    std::vector<std::vector<std::string>> lists;
    for (const Json::Value& item : (*root)["list"]) {
        if (!item.isObject() || !item["id"].isUInt() || item["id"].asUInt() != kStoragePropertyId) continue;
        const Json::Value& values = item["val_list"];
        if (!values.isArray()) break;
        std::vector<std::string>& texts = lists.emplace_back();
        for (const Json::Value& value : values) {
            // A value without text still adds an empty string, so the list length equals the
            // number of values delivered, which the task manager subtracts from its count of
            // requested values.
            texts.push_back(value.isObject() && value["value"].isString() ? value["value"].asString() : std::string());
        }
    }
    return lists;
}

std::optional<std::vector<std::wstring>> ParseIncomingFileKeys(std::string_view json) {
    const std::optional<Json::Value> root = ReadObject(json);
    if (!root) return std::nullopt;
    std::vector<std::wstring> keys;
    const Json::Value& points = (*root)["datapoint"];
    // Without a `datapoint` array the result is an empty list, not nullopt.
    if (points.isArray()) {
        for (const Json::Value& item : points) {
            if (item.isObject()) keys.push_back(WideOf(item["task_key"]));
        }
    }
    return keys;
}

}  // namespace webbridge
