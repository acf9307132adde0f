// What the host's menus of a device entry share: the plug-in's commands by device kind (each item
// named by its string resource id) and the renaming of a device through the host's input dialog.
// Host main thread only.
#pragma once

#include <cstdint>
#include <span>

#include "platform/com/unknown.h"
#include "plugin/device_item.h"

struct IRDElement;

namespace plugin {

inline constexpr wchar_t kOpenMsgCommand[] = L"IDS_NEX_CONTACTLIST_OPENMSG";
inline constexpr wchar_t kOpenMonitorCommand[] = L"IDS_NEX_CONTACTLIST_OPENMONITOR";
inline constexpr wchar_t kOpenCommand[] = L"IDS_NEX_OPEN";
inline constexpr wchar_t kChangeRemarkCommand[] = L"IDS_NEX_CHANGEREMARK";
// The longest remark, in UTF-8 bytes, as the dialog is told.
inline constexpr int32_t kRemarkLimit = 96;

// The menu items of a device of `kind`, in menu order; none for kinds other than camera and storage.
std::span<const wchar_t* const> DeviceMenuCommands(uint32_t kind);

// Asks for the device's new name in the host's input dialog (over `parent`) and hands a changed
// one to the engine's SetRemark as typed. E_FAIL when the dialog cannot be had, was cancelled, or
// gave more than the limit (logged; nothing is sent); S_OK otherwise, also when the name stayed.
HRESULT ChangeRemarkInDialog(const DeviceItem& item, IRDElement* parent);

}  // namespace plugin
