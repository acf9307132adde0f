/*
 * Builds a device's menu command list and runs the rename dialog. A rename passes through three
 * stages: a property bag carries titles, text and limit into a modal dialog, the same bag brings
 * the typed text back, and only a changed text within the limit reaches the engine. No state is
 * kept between calls.
 */
#include "plugin/device_entry_commands.h"

#include <string>

#include "platform/base/log.h"
#include "platform/host/host_main_frame.h"
#include "platform/host/mv_data.h"
#include "platform/host/string_table.h"
#include "platform/host/ui/framework_objects.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"

namespace plugin {
namespace {

constexpr const char* kTag = "DeviceEntryCommands";
constexpr int32_t kDialogCancelled = 1;

constexpr const wchar_t* kCameraCommands[] = {kOpenMsgCommand, kOpenMonitorCommand, kChangeRemarkCommand};
constexpr const wchar_t* kStorageCommands[] = {kOpenCommand, kChangeRemarkCommand};

std::wstring LoadText(const wchar_t* name) { return MVLoadString(name, GetPluginModuleName().c_str()).str(); }

}  // namespace

// The spans look at arrays of static lifetime, so a caller may keep them.
std::span<const wchar_t* const> DeviceMenuCommands(uint32_t kind) {
    if (kind == DeviceItem::kCamera) return kCameraCommands;
    if (kind == DeviceItem::kStorage) return kStorageCommands;
    return {};
}

HRESULT ChangeRemarkInDialog(const DeviceItem& item, IRDElement* parent) {
    CheckOnMainThread(kTag, "ChangeRemarkInDialog");
    CComPtr<IRDInputDialog> dialog;
    if (!HostCreateObject(IID_OF(IRDInputDialog), dialog) || !dialog) return E_FAIL;
    dialog->Setup(0);
    CComPtr<IMVData> bag;
    if (FAILED(Util::Data::CreateMVData(&bag)) || !bag) return E_FAIL;
    const std::wstring shown = item.GetDisplayName();
    bag->SetStr("strTitle", LoadText(kChangeRemarkCommand).c_str());
    bag->SetStr("strPromptText", LoadText(L"IDS_NEX_INPUTREMARK").c_str());
    bag->SetStr("strInputText", shown.c_str());
    bag->SetStr("strLimitType", L"UTF8");
    // Counted in UTF-8 bytes, not characters: 32 characters of three bytes make 96 and fit, 33
    // make 99 and are refused below.
    bag->SetInt("nLimitLength", kRemarkLimit);
    Util::Misc::LockAutoHide(1);
    // Preset to cancelled, so a DoModal that fails without writing an answer changes nothing.
    int32_t answer = kDialogCancelled;
    dialog->DoModal(bag, parent, &answer);
    Util::Misc::UnlockAutoHide(1);
    if (answer == kDialogCancelled) return E_FAIL;
    const std::wstring typed = Util::Data::GetMVDataStr(bag, "strInputText").str();
    // The field starts with the display name, which may be the product's name; confirming it
    // unchanged must not turn it into a remark.
    if (typed == shown) return S_OK;
    // The text goes to the back end as typed; a dialog that did not keep to its limit is not trusted.
    if (Util::Convert::Utf8FromWS(typed).size() > static_cast<size_t>(kRemarkLimit)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "the remark of device %llu is %zu bytes, more than %d: not sent",
                 static_cast<unsigned long long>(item.m_u64Din), Util::Convert::Utf8FromWS(typed).size(), kRemarkLimit);
        return E_FAIL;
    }
    CComPtr<INEXEngine> engine;
    if (GetNEXEngine(engine) && engine) engine->SetRemark(item.m_u64Din, typed.c_str());
    return S_OK;
}

}  // namespace plugin
