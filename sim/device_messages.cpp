/*
 * Plays the part of a device that sends voice, picture or text messages to an account. A staging
 * function first places the content on a simulated file server and returns a DeviceMedia that
 * tells how to fetch it. A body builder puts that into JSON text, and SendDeviceMessage pushes the
 * text as a data point. Stage before sending, so that the content is there when the receiver asks
 * for it.
 */
#include "sim/device_messages.h"

#include <openssl/evp.h>

#include <cctype>
#include <vector>

#include "platform/base/md5.h"
#include "sim/wire.h"

namespace sim {
namespace {

std::string Base64(const CBIBuffer& bytes) {
    // EVP_EncodeBlock writes four characters per started group of three bytes and a closing NUL,
    // hence the extra byte: 16 bytes need 24 + 1. The returned length leaves the NUL out.
    std::vector<unsigned char> out(4 * ((bytes.GetSize() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(out.data(), bytes.GetBuffer(), static_cast<int>(bytes.GetSize()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
}

CBIBuffer Bytes(const std::string& text) { return CBIBuffer(std::string_view(text)); }

// Gives the 16 raw digest bytes, not their hexadecimal text, as the key's bytes fields carry them.
std::string Md5Of(const std::string& content) {
    const auto digest = vx::Md5({reinterpret_cast<const uint8_t*>(content.data()), content.size()});
    return std::string(digest.begin(), digest.end());
}

// The JSON text of a string whose characters need no more than quotes and backslashes escaped.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// `prefix` + "key"/"url"/"mini" with the medium's value, and the second key under `secondKey`.
std::string MediaFields(const DeviceMedia& media, const std::string& prefix, const std::string& secondKey) {
    // Indexed by the medium's kind, so the order must match the values of DeviceMedia's enum.
    static const char* const kSuffix[] = {"key", "url", "mini"};
    // Starts with a comma, so the result must follow another JSON member.
    std::string out = "," + Quoted(prefix + kSuffix[media.kind]) + ":" + Quoted(media.strValue);
    if (media.kind == DeviceMedia::kMiniFile)
        out += "," + Quoted(secondKey) + ":" + Quoted(media.strSecondKey);
    return out;
}

}  // namespace

DeviceMedia StageOnFileServer(FtnHttpServer& http, uint64_t din, const std::string& fileId,
                              const std::string& name, const std::string& content) {
    // The file key: {1 file index, 2 MD5 of the first 10 MB, 3 name, 4 size, 7 uploader, 8 mode 1}.
    CBIBuffer key;
    PutBytesField(key, 1, Bytes(fileId));
    // substr stops at the end of shorter content, so a small file is hashed whole. The size in
    // field 4 counts the full content.
    PutBytesField(key, 2, Bytes(Md5Of(content.substr(0, 10 << 20))));
    PutBytesField(key, 3, Bytes(name));
    PutVarintField(key, 4, content.size());
    PutVarintField(key, 7, din);
    PutVarintField(key, 8, 1);
    // The account asks for the download key in upper-case hexadecimal.
    const std::string rkey = "dkey-" + fileId;
    // The file id "a" gives "dkey-a", registered as 646B65792D61.
    std::string hex = vx::ToHex({reinterpret_cast<const uint8_t*>(rkey.data()), rkey.size()});
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    http.AddDownload(hex, "", content);
    return {DeviceMedia::kFileKey, Base64(key), ""};
}

DeviceMedia StageOnSmallFileServer(SmallFileServer& server, const std::string& content) {
    CBIBuffer key;  // {1 MD5 of the content}
    PutBytesField(key, 1, Bytes(Md5Of(content)));
    return {DeviceMedia::kMiniFile, server.Store(Bytes(content)), Base64(key)};
}

std::string VoiceMessageBody(uint32_t time, uint32_t duration, const DeviceMedia& media) {
    return "{\"msg_time\":" + std::to_string(time) + ",\"duration\":" + std::to_string(duration) +
           MediaFields(media, "file_", "fkey2") + "}";
}

std::string PictureMessageBody(uint32_t time, const std::string& title, bool video, const DeviceMedia& cover,
                               const DeviceMedia& media) {
    // Cover and medium use different prefixes and second-key names, so both can be small files
    // without clashing in one object.
    return "{\"msg_time\":" + std::to_string(time) + ",\"title\":" + Quoted(title) +
           ",\"data_type\":" + (video ? "\"video\"" : "\"picture\"") + MediaFields(cover, "cover_", "ckey2") +
           MediaFields(media, "media_", "fkey2") + "}";
}

std::string TextMessageBody(uint32_t time, const std::string& text) {
    return "{\"msg_time\":" + std::to_string(time) + ",\"text\":" + Quoted(text) + "}";
}

void SendDeviceMessage(DeviceService& devices, uint64_t din, uint32_t property, const std::string& body) {
    // The property goes in twice, as a number and as decimal text.
    devices.PushDataPoints(din, "set_data_point", {{property, body, "string", std::to_string(property)}});
}

}  // namespace sim
