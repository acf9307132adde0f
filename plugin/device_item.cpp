/*
 * Hands out reference-counted device records, each numbered from one counter when constructed.
 */
#include "plugin/device_item.h"

#include "plugin/main_thread_check.h"

namespace plugin {
namespace {
// The contact numbers: the host's contact list keeps numbers up to 1102 for itself. Main thread.
uint32_t g_dwLastContactNumber = DeviceItem::kFirstContactNumber - 1;
}  // namespace

// The increment is not atomic, which is why Create checks the thread.
DeviceItem::DeviceItem() : m_dwUin(++g_dwLastContactNumber) {}

DeviceItem* DeviceItem::Create() {
    CheckOnMainThread("DeviceItem", "DeviceItem::Create");
    auto* item = new DeviceItem;
    // The count starts at 0, so this is the caller's reference; a smart pointer must adopt it, not
    // add another.
    item->AddRef();
    return item;
}

void DeviceItem::AddRef() { m_nRef.fetch_add(1, std::memory_order_relaxed); }

void DeviceItem::Release() {
    if (m_nRef.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

std::wstring DeviceItem::GetDisplayName() const {
    if (!m_strRemark.empty()) return m_strRemark;
    if (!m_strProductName.empty()) return m_strProductName;
    return m_strName;
}

std::wstring DeviceItem::GetIconPath() const { return m_strIconPath.empty() ? m_strDefaultIconPath : m_strIconPath; }

}  // namespace plugin
