// The host's tray and what goes with it: the tray notices {4335D701} (one per conversation; adding
// one asks the route "TrayIconFactoryRoute" for its icon), the message box a person opens over the
// tray (filled by the route "TrayMsgBoxRoute"), the click on a tray notice (raises {AAF5ECFA} with
// the conversation's pending notices to the subscribers whose filter names its main type and sub
// type, then the notice leaves the tray) and the notification sound {CECFAE54}. Nothing is drawn
// or played: each effect is logged and recorded. Route handlers and subscribers are called on the
// main loop; the records are thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/host_object_lookup.h"

struct ITrayNoticeService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{4335D701-B817-432D-B3D0-6FCF7616352C}");
    virtual HRESULT AddTrayNotice(const wchar_t* route, const wchar_t* subtype, const wchar_t* key,
                                  IMVData* notice) = 0;
};

struct INotifySoundService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{CECFAE54-293B-45CE-A4D9-30EE4AC207B2}");
    virtual HRESULT PlaySound(uint32_t sound) = 0;
};

// A person clicked a tray notice; `pending` holds the conversation's pending notices (null when the
// host has no conversation for it).
struct ITrayNoticeClickEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{AAF5ECFA-6E48-416A-934D-A91407E732D6}");
    virtual HRESULT OnTrayNoticeClick(const wchar_t* maintype, const wchar_t* subtype, const wchar_t* key,
                                      IHostPendingList* pending) = 0;
};

namespace host {

class HostContext;

class TrayNotices final : public com::HostObject<ITrayNoticeService> {
public:
    struct Notice {
        std::wstring maintype, subtype, key, icon;
        uint32_t added = 0;  // notices added to it
        bool operator==(const Notice&) const = default;
    };
    struct MessageBox {
        std::wstring content, showName, headFile;
        uint32_t count = 0;
        bool operator==(const MessageBox&) const = default;
    };

    // Both outlive the service.
    TrayNotices(HostContext* context, ObjectLookup* lookup) : m_context(context), m_lookup(lookup) {}

    HRESULT AddTrayNotice(const wchar_t* route, const wchar_t* subtype, const wchar_t* key, IMVData* notice) override;
    // The message box over the tray notice of the conversation; none when no handler fills it.
    std::optional<MessageBox> ShowMessageBox(const std::wstring& maintype, const std::wstring& subtype,
                                             const std::wstring& key);
    // E_INVALIDARG when the tray shows no such notice.
    HRESULT Click(const std::wstring& maintype, const std::wstring& subtype, const std::wstring& key);
    std::vector<Notice> Notices() const;
    std::vector<MessageBox> MessageBoxes() const;

private:
    HostContext* const m_context;
    ObjectLookup* const m_lookup;
    mutable std::mutex m_mutex;
    std::vector<Notice> m_notices;
    std::vector<MessageBox> m_boxes;
};

class NotifySound final : public com::HostObject<INotifySoundService> {
public:
    HRESULT PlaySound(uint32_t sound) override;
    std::vector<uint32_t> Played() const;

private:
    mutable std::mutex m_mutex;
    std::vector<uint32_t> m_played;
};

}  // namespace host
