#include "platform/host/host_notifications.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/host/host_context.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"
#include "platform/host/route_handlers.h"

namespace host {
namespace {
constexpr const char* kTag = "SysNotify";
}  // namespace

HRESULT SysNotifyService::PostNotice(BSTR route, IMVData* notice, IMVData* behaviour, uint32_t) {
    if (!route || !notice || !behaviour) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "a notice needs a route, a notice bag and a behaviour bag");
        return E_INVALIDARG;
    }
    Chain chain{notice, CollectRouteHandlers(m_context, route)};
    m_chains.push_back(&chain);
    const HRESULT hr = Advance(chain, route, behaviour);
    m_chains.erase(std::find(m_chains.begin(), m_chains.end(), &chain));
    return hr;
}

HRESULT SysNotifyService::OnMsgBehavior(BSTR route, IMVData* notice, IMVData* behaviour) {
    if (!route || !notice || !behaviour) return E_INVALIDARG;
    // The innermost post of this notice is the one whose handler passes it on.
    const auto it = std::find_if(m_chains.rbegin(), m_chains.rend(), [notice](const Chain* c) { return c->notice == notice; });
    if (it == m_chains.rend()) {
        Show(route, notice);
        return S_OK;
    }
    (*it)->taken = true;  // a handler that passes it on has taken it
    return Advance(**it, route, behaviour);
}

HRESULT SysNotifyService::Advance(Chain& chain, BSTR route, IMVData* behaviour) {
    HRESULT last = E_FAIL;
    while (chain.next < chain.handlers.size()) {
        CComPtr<INewMsgBehaviorEvent> handler;
        if (FAILED(chain.handlers[chain.next++].QueryInterface(handler)) || !handler) continue;
        last = handler->OnNewMsgBehavior(route, chain.notice, behaviour);
        if (SUCCEEDED(last)) {
            chain.taken = true;
            return last;
        }
    }
    if (!chain.taken) return last;
    if (!chain.shown) Show(route, chain.notice);
    chain.shown = true;
    return S_OK;
}

void SysNotifyService::Show(const wchar_t* route, IMVData* notice) {
    Shown shown{route, Util::Data::GetMVDataStr(notice, "key").str(),
                Util::Data::GetMVDataStr(notice, "MSGBOX_bsPreviewMsgText").str()};
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "notice on route \"%s\" for \"%s\" shown",
             Util::Convert::Utf8FromWS(shown.route).c_str(), Util::Convert::Utf8FromWS(shown.key).c_str());
    std::lock_guard lock(m_mutex);
    m_shown.push_back(std::move(shown));
    if (m_shown.size() > kRecordedShownNotices) m_shown.pop_front();
}

std::vector<SysNotifyService::Shown> SysNotifyService::ShownNotices() const {
    std::lock_guard lock(m_mutex);
    return {m_shown.begin(), m_shown.end()};
}

}  // namespace host
