// The host's system notification service {ABC5EE50}. A notice posted on a route goes along that
// route's handlers of the new-message behaviour event (route_handlers.h gives their order) as a
// chain: a handler that refuses the notice (answers a failure) is skipped; the first that takes it
// decides whether it goes further, by passing it on (OnMsgBehavior) to the handler after it. A
// notice that went past the last handler is shown: logged and recorded with its route, key and
// preview (the newest kRecordedShownNotices of them, so that a burst of messages does not grow the
// record for good); one that no handler took is not, and the post answers the last refusal (E_FAIL
// with no handler). A pass-on outside any post (a handler called directly) shows the notice at once.
// Posts and pass-ons on the main loop (the handlers are plug-in objects); the record is
// thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/contact_list_interfaces.h"

namespace host {

class HostContext;

inline constexpr size_t kRecordedShownNotices = 100;

class SysNotifyService final : public com::HostObject<ISysNotifyService> {
public:
    struct Shown {
        std::wstring route, key, preview;
        bool operator==(const Shown&) const = default;
    };

    // `context` outlives the service (it holds it as a service).
    explicit SysNotifyService(HostContext* context) : m_context(context) {}

    HRESULT OnMsgBehavior(BSTR route, IMVData* notice, IMVData* behaviour) override;
    HRESULT PostNotice(BSTR route, IMVData* notice, IMVData* behaviour, uint32_t reserved) override;
    std::vector<Shown> ShownNotices() const;

private:
    struct Chain {
        IMVData* notice;
        std::vector<CComPtr<IUnknown>> handlers;
        size_t next = 0;
        bool taken = false;  // a handler took it, so it is shown once it passed the last one
        bool shown = false;
    };
    // Calls the chain's handlers from its next one on until one takes the notice; shows it when none is left.
    HRESULT Advance(Chain& chain, BSTR route, IMVData* behaviour);
    void Show(const wchar_t* route, IMVData* notice);

    HostContext* const m_context;
    std::vector<Chain*> m_chains;  // the posts under way, the innermost last
    mutable std::mutex m_mutex;
    std::deque<Shown> m_shown;
};

}  // namespace host
