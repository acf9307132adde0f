/*
 * Loads the element from a template on the first request and hands out the cached one later, until
 * ClosePage drops it.
 */
#include "devicewnd/device_pages.h"

#include <string>

#include "devicewnd/element_helpers.h"
#include "plugin/plugin_log.h"

namespace devicewnd {

HRESULT CNEXDevicePage::CreatePage(uint64_t, IRDElement* parent, IRDElement** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A cached page is returned as it is, whatever `parent` a later call names.
    if (!m_page) {
        CMVStringW path;
        MakeXtmlPath(path);
        const std::wstring full = path.str() + L"NEX.xml|" + m_templateName;
        if (FAILED(CreateElementFromXtml(full.c_str(), m_page, parent))) {
            NEX_LOG(2, L"CNEXDevicePage", L"no page from %ls", full.c_str());
            return E_FAIL;
        }
    }
    *out = m_page;
    (*out)->AddRef();
    return S_OK;
}

}  // namespace devicewnd
