// Small functions many parts of the plug-in share: a holder of host byte buffers, text and time
// conversions, the statistics report of device events, device facts read through the engine, the
// product icon URL, the camera record folder, a device's conversation and its unread count, the
// preview text of a message, the Windows version test and the picture viewer call. Main thread (checked in debug builds), except MVBufferPtr
// and Utf8ToBSTR, which hold no shared state and serve any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/host_object_lookup.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"

namespace plugin {

// A host byte buffer created on first need; the two readers create nothing.
class MVBufferPtr {
public:
    const uint8_t* GetData() const { return m_p ? m_p->GetData() : nullptr; }
    uint32_t GetSize() const { return m_p ? m_p->GetSize() : 0; }
    void SetData(const uint8_t* data, uint32_t length);
    // Resizes (new bytes are zero) and returns what the buffer reports.
    uint32_t SetSize(uint32_t length);
    // Appends and returns the number of bytes appended.
    uint32_t Write(const uint8_t* data, uint32_t length);
    // Copies `other`'s content; null empties this pointer; the same buffer does nothing.
    void Assign(IMVBuffer* other);
    IMVBuffer* Get() const { return m_p.get(); }

private:
    bool Ensure();
    CComPtr<IMVBuffer> m_p;
};

CMVBSTR Utf8ToBSTR(const char* utf8);
// The plug-in's string resource `name`; empty when the table has none.
std::wstring LoadPluginText(const wchar_t* name);
// Replaces every `from` in `text` (a string table's "$NAME$" placeholder) with `to`.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to);
// The login session's key "bufZelogin2SKey" (ANSI bytes) as wide text; empty without one.
std::wstring GetUserSessionKey();
// The host's server-adjusted time in seconds; 0 when the host has none.
int64_t GetServerTime();
// Reports a user action on a device (report id 134241311) with the device id as decimal text; a
// product id of 0 is the listed device's own.
void ReportDeviceEvent(uint64_t din, uint32_t operationId, uint32_t productId, const CMVBSTR& extra);
// The device's SDK version from the engine's device bag; 0 when the engine does not have it.
float GetDeviceSdkVersion(uint64_t din);
// The device type of the device's product; 0 when the engine has the device or the product not.
uint32_t GetDeviceTypeOfDevice(uint64_t din);
// The product's icon URL from the string table's template.
std::wstring BuildProductIconUrl(uint32_t productId);
// The listed device's display name (remark, product name, own name); empty when it is not listed.
std::wstring GetDeviceDisplayName(uint64_t din);
// The device's camera record folder: the stored one, or the default folder (created and stored).
std::wstring GetCameraRecordFolder(uint64_t din);
// The conversation the host's object lookup keeps under (kind, sub-kind, key); null when none.
CComPtr<IHostConversation> FindHostConversation(const wchar_t* kind, const wchar_t* subKind, const wchar_t* key);
// The device's conversation ("device", "msg", the id); null when none.
CComPtr<IHostConversation> FindDeviceConversation(uint64_t din);
// The unread messages of the device's conversation in the host; 0 when there is none.
uint32_t GetDeviceUnreadCount(uint64_t din);
// The line a message shows in previews: by its type the voice text, the title, the text or the
// file name; empty for other types and a null record.
std::wstring GetMsgPreviewText(IMVData* msg);
// This platform is never Windows XP.
bool IsWindowsXP();
// Opens the picture in the host's viewer.
void SetWebViewerVars(const std::wstring& picturePath);

}  // namespace plugin
