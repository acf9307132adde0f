// The JSON bodies in which devices send messages as data points (voice 10003/10013, picture or
// video 10004/10012, text 10007) turned into message records, and the records the plug-in makes
// itself (a text, a print job). A body comes from a device: it is read with limits (size, nesting
// depth) and a body that is not a JSON object, or has a field of the wrong type, is logged and
// gives no record, never a half-filled one. Main thread (times are the host's server time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "devicewnd/device_message_content.h"
#include "devicewnd/print_task.h"

namespace devicewnd {

// The largest body read, and the deepest nesting of arrays and objects in it.
inline constexpr size_t kMaxMsgBodySize = 64 * 1024;
inline constexpr unsigned kMaxMsgBodyDepth = 16;

std::unique_ptr<AudioMessageContent> ParseAudioMsg(const uint8_t* data, size_t length, uint64_t din);
std::unique_ptr<StructMessageContent> ParseStructMsg(const uint8_t* data, size_t length, uint64_t din);
// Null also for the device-authorisation commands "OPT_DEV_AUTH_CONFIRM", "OPT_DEV_AUTH_REQ" and
// "TEXT_OF_11012" in "ext_cmd".
std::unique_ptr<TextMessageContent> ParseTextMsg(const uint8_t* data, size_t length, uint64_t din);

// A text message of now.
std::unique_ptr<TextMessageContent> MakeTextMsg(uint64_t din, const std::wstring& text);
// A file message of now from a print job; data type 1 marks it as sent by the user.
std::unique_ptr<FileMessageContent> MakePrintMsg(uint64_t din, const PrintTask& task,
                                                 uint32_t dataType);

// A key field's Base64 text (standard alphabet; "=" ends the input; any other character is the
// digit 0) decoded into the stored key: the bytes followed by zeros, L - L/4 + 1 bytes in all for
// L characters.
ByteString DecodeKeyBase64(std::string_view text);

}  // namespace devicewnd
