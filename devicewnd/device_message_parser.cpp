/*
 * Builds typed message records from the JSON bodies that devices send, and from text or print
 * tasks handed in directly. The Parse functions share one path: read the body, take its fields
 * through JsonFields, and hand out a record only if body.Good holds, so null means an unusable
 * body or, for text, a command that is not shown as a message. Media fields pass through SetMedia,
 * where a later call overrides an earlier one, so the order of those calls sets the priority.
 */
#include "devicewnd/device_message_parser.h"

#include <optional>

#include "platform/host/mv_string.h"
#include "platform/host/string_table.h"
#include "plugin/host_context.h"
#include "plugin/json_body.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr wchar_t kTag[] = L"DeviceMessage";

uint32_t Now() { return static_cast<uint32_t>(plugin::GetServerTime()); }

std::wstring HostString(const wchar_t* name) {
    return MVLoadString(name, plugin::GetPluginModuleName().c_str()).str();
}

static_assert(kMaxMsgBodySize == plugin::kMaxJsonBodySize && kMaxMsgBodyDepth == plugin::kMaxJsonBodyDepth,
              "a device message body is read as every JSON body is");

ByteString BytesOf(const std::string& text) { return ByteString(text.begin(), text.end()); }

// Changes ASCII letters only, whatever the locale, so that ParseStructMsg takes "video" and
// "VIDEO" alike.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

int Base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Any other character counts as 0, the value of 'A', so it still fills a place in its group.
    return 0;
}

// A medium named by `text` (nothing when empty) through `channel`: a file key is Base64, a URL and
// a small-file id stand as they are. True when it was set.
bool SetMedia(ChannelType channel, const std::string& text, ByteString& key, int32_t& channelType) {
    // Empty text leaves key and channelType alone, so what an earlier field set stays in force.
    if (text.empty()) return false;
    key = channel == kChannelFileKey ? DecodeKeyBase64(text) : BytesOf(text);
    channelType = channel;
    return true;
}

}  // namespace

ByteString DecodeKeyBase64(std::string_view text) {
    const size_t length = text.size();
    // Room for three bytes per four characters, rounded up, plus one: 8 characters give 7 bytes
    // for 6 decoded. The vector is returned at this full length, so zero bytes follow the decoded
    // ones.
    ByteString out(length - length / 4 + 1, 0);
    size_t written = 0;
    uint32_t group = 0;
    int digits = 0;
    for (char c : text) {
        if (c == '=') break;
        group = (group << 6) | static_cast<uint32_t>(Base64Digit(c));
        if (++digits == 4) {
            // Four digits hold 24 bits, and the casts keep the low 8 of each shift: "TWFu" has the
            // digits 19, 22, 5 and 46, which come out as "Man".
            out[written++] = static_cast<uint8_t>(group >> 16);
            out[written++] = static_cast<uint8_t>(group >> 8);
            out[written++] = static_cast<uint8_t>(group);
            group = 0;
            digits = 0;
        }
    }
    // A group cut short (by "=" or the end) gives the bytes its digits complete.
    if (digits >= 2) out[written++] = static_cast<uint8_t>(group >> (6 * digits - 8));
    // "TWE=" leaves three digits, 18 bits: the shift by 10 above gives 'M', this one by 2 gives
    // 'a', and the last 2 bits are dropped. A single digit holds less than a byte and gives
    // nothing.
    if (digits == 3) out[written++] = static_cast<uint8_t>(group >> 2);
    return out;
}

std::unique_ptr<AudioMessageContent> ParseAudioMsg(const uint8_t* data, size_t length, uint64_t din) {
    const std::optional<Json::Value> root = plugin::ReadJsonBody(data, length, L"voice");
    if (!root) return nullptr;
    plugin::JsonFields body(*root, kTag);
    auto msg = std::make_unique<AudioMessageContent>(din);
    msg->dwTime = body.UInt("msg_time", Now());
    msg->dwDuration = body.UInt("duration", 0);
    // The constructor assumes a file key for a nonzero din; reset here so that a body without
    // media ends as kChannelNone.
    msg->nChannelType = kChannelNone;
    SetMedia(kChannelFileKey, body.Str("file_key", "media_key"), msg->bufFileKey, msg->nChannelType);
    SetMedia(kChannelUrl, body.Str("file_url", "media_url"), msg->bufFileKey, msg->nChannelType);
    // The second key is read only when the small file is the medium in force, since that is the
    // channel that downloads with one.
    if (SetMedia(kChannelMiniFile, body.Str("file_mini", "media_mini"), msg->bufFileKey, msg->nChannelType)) {
        msg->bufFileKey2 = BytesOf(body.Str("fkey2"));
    }
    if (!body.Good(L"voice")) return nullptr;
    msg->strTitle = HostString(L"IDS_NEX_AUDIO_MSG_TITLE");
    return msg;
}

std::unique_ptr<StructMessageContent> ParseStructMsg(const uint8_t* data, size_t length, uint64_t din) {
    const std::optional<Json::Value> root = plugin::ReadJsonBody(data, length, L"structured");
    if (!root) return nullptr;
    plugin::JsonFields body(*root, kTag);
    auto msg = std::make_unique<StructMessageContent>(din);
    msg->dwTime = body.UInt("msg_time", Now());
    msg->strTitle = Util::Convert::Utf8ToWS(body.Str("title"));
    const std::string dataType = Upper(body.Str("data_type"));
    msg->dwDataType = dataType == "PICTURE" ? kDataTypePicture
                      : dataType == "VIDEO" ? kDataTypeVideo
                                            : kDataTypeOther;
    msg->dwAppearTime = body.UInt("appear_time", 0);
    msg->strDigest = Util::Convert::Utf8ToWS(body.Str("digest"));
    msg->strGuideWords = Util::Convert::Utf8ToWS(body.Str("guidewords"));
    msg->nCoverChannelType = kChannelNone;
    msg->nMediaChannelType = kChannelNone;
    // In this order, so a URL overrides a key and a small file overrides both.
    struct Field {
        const char* name;
        bool media;  // else the cover
        ChannelType channel;
        // Null for the channels that have no second key.
        const char* secondKey;
    };
    static constexpr Field kFields[] = {
        {"cover_key", false, kChannelFileKey, nullptr},   {"media_key", true, kChannelFileKey, nullptr},
        {"cover_url", false, kChannelUrl, nullptr},       {"media_url", true, kChannelUrl, nullptr},
        {"cover_mini", false, kChannelMiniFile, "ckey2"}, {"media_mini", true, kChannelMiniFile, "fkey2"},
    };
    for (const Field& f : kFields) {
        ByteString& key2 = f.media ? msg->bufMediaFileKey2 : msg->bufCoverFileKey2;
        // Cover and media are settled separately: cover_key with media_url gives the cover a file
        // key and the media a URL.
        if (SetMedia(f.channel, body.Str(f.name), f.media ? msg->bufMediaFileKey : msg->bufCoverFileKey,
                     f.media ? msg->nMediaChannelType : msg->nCoverChannelType) &&
            f.secondKey) {
            key2 = BytesOf(body.Str(f.secondKey));
        }
    }
    if (!body.Good(L"structured")) return nullptr;
    // The device's own title wins; the host string only fills an empty one.
    if (msg->strTitle.empty()) msg->strTitle = HostString(L"IDS_NEX_STRUCT_MSG_TITLE");
    return msg;
}

std::unique_ptr<TextMessageContent> ParseTextMsg(const uint8_t* data, size_t length, uint64_t din) {
    const std::optional<Json::Value> root = plugin::ReadJsonBody(data, length, L"text");
    if (!root) return nullptr;
    plugin::JsonFields body(*root, kTag);
    const uint32_t time = body.UInt("msg_time", Now());
    const std::string command = body.Str("ext_cmd");
    const std::string text = body.Str("text");
    if (!body.Good(L"text")) return nullptr;
    // These are exact, case-sensitive matches. The caller gets the same null as for a bad body and
    // cannot tell the two apart.
    if (command == "OPT_DEV_AUTH_CONFIRM" || command == "OPT_DEV_AUTH_REQ" || command == "TEXT_OF_11012") {
        return nullptr;
    }
    auto msg = std::make_unique<TextMessageContent>(din);
    msg->dwTime = time;
    msg->strRawMsg = Util::Convert::Utf8ToWS(text);
    return msg;
}

// Keeps the constructor's head, so the send flag is 0 and the sender is din unless the caller
// changes them.
std::unique_ptr<TextMessageContent> MakeTextMsg(uint64_t din, const std::wstring& text) {
    auto msg = std::make_unique<TextMessageContent>(din);
    msg->dwTime = Now();
    msg->strRawMsg = text;
    return msg;
}

std::unique_ptr<FileMessageContent> MakePrintMsg(uint64_t din, const PrintTask& task,
                                                 uint32_t dataType) {
    auto msg = std::make_unique<FileMessageContent>(din);
    // Flag 1 puts the job on the user's own side; with other data types it stays 0, as for
    // messages received from the device.
    if (dataType == 1) msg->dwSendFlag = 1;
    msg->dwTime = Now();
    msg->strFilePath = task.strFilePath.str();
    msg->strFileName = task.strFileName.str();
    msg->nStatus = task.nTaskStatus;
    msg->u64FileSize = task.u64FileSize;
    msg->nProgress = task.nProgress;
    msg->u64SessionID = task.u64SessionID;
    msg->dwDataType = dataType;
    return msg;
}

}  // namespace devicewnd
