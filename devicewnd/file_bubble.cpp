/*
 * Fills an XTML template with a file message's icon, name, size and print status, and keeps the
 * status parts current afterwards. Create looks the child elements up once and stores them; the
 * later calls work on those stored pointers and test each before use. Create and OnStatusChange
 * both end in ShowStatus, so bar and error icon follow one rule. Create also stores the datatype
 * and session id that OnErrorIconClick needs to send a job again.
 */
#include "devicewnd/file_bubble.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "devicewnd/device_message.h"
#include "devicewnd/element_helpers.h"
#include "devicewnd/msg_bubble.h"
#include "devicewnd/print_task.h"
#include "platform/host/file_icons.h"
#include "platform/host/mv_string.h"
#include "plugin/host_context.h"
#include "plugin/plugin_helpers.h"

namespace devicewnd {
namespace {

constexpr int32_t kIconSize = 40;
constexpr int32_t kNameMaxWidth = 165;
constexpr size_t kNameTail = 6;
constexpr int32_t kSizeGap = 10;
// Only this status shows the bar; status 2 shares its text in StatusText but keeps the bar hidden.
constexpr int32_t kStatusTransferring = 3;

// Status 29 counts as failed too, although its text speaks of an unknown result.
bool IsFailed(int32_t status) { return status == 6 || status == 11 || status == 29; }

}  // namespace

std::wstring CNEXFileBubble::FormatFileSize(uint64_t size, bool) {
    // Zero needs its own branch, or it would fall through to the byte format and read "0B".
    if (size == 0) return L"0KB";
    constexpr struct {
        uint64_t unit;
        const char* name;
    } units[] = {{uint64_t{1} << 40, "TB"}, {uint64_t{1} << 30, "GB"}, {uint64_t{1} << 20, "MB"}, {1024, "KB"}};
    char text[64];
    // The units must stay in descending order because the first that fits wins. 1536 passes over
    // TB, GB and MB and gives 1536 / 1024 = "1.50KB"; with KB tried first, 1 MiB would read
    // "1024.00KB".
    for (const auto& unit : units) {
        if (size >= unit.unit) {
            std::snprintf(text, sizeof text, "%.2f%s", static_cast<double>(size) / static_cast<double>(unit.unit),
                          unit.name);
            return Util::Convert::Utf8ToWS(text);
        }
    }
    // The stand-in host's locale formats numbers as they are, so `localised` changes nothing here.
    std::snprintf(text, sizeof text, "%" PRIu64 "B", size);
    return Util::Convert::Utf8ToWS(text);
}

std::wstring CNEXFileBubble::StatusText(int32_t status) {
    switch (status) {
        case 2:
        case 3: return plugin::LoadPluginText(L"IDS_NEX_PRINTER_SEND_TRANSFERING");
        case 5: return plugin::LoadPluginText(L"IDS_NEX_PRINTER_SEND_SUCCESS");
        case 6: return plugin::LoadPluginText(L"IDS_NEX_PRINTER_SEND_FAIL");
        case 11: return plugin::LoadPluginText(L"IDS_NEX_PRINTER_PRINT_FAIL");
        case 26:
        case 27: return plugin::LoadPluginText(L"IDS_NEX_PRINTER_PRINTING");
        case 28: return plugin::LoadPluginText(L"IDS_NEX_PRINTER_PRINT_SUCCESS");
        case 29: return plugin::LoadPluginText(L"IDS_NEX_PRINTER_PRINT_UNKNOW");
        default: return {};
    }
}

HRESULT CNEXFileBubble::Create(IMVData* msg, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& root) {
    m_bubble = bubble;
    root.Release();
    CMVStringW path;
    MakeXtmlPath(path);
    if (FAILED(CreateElementFromXtml((path.str() + L"NEXMsgBubble.xml|MSGBUBBLE_FILE").c_str(), m_root, parent)))
        return E_FAIL;
    root = m_root;
    FindChildElement(m_root, L"FileIcon", m_icon);
    FindChildElement(m_root, L"FileName", m_name);
    FindChildElement(m_root, L"FileSize", m_size);
    FindChildElement(m_root, L"FileTransStatus", m_status);
    FindChildElement(m_root, L"transferProgress", m_progress);
    // Without a message the template's elements are found but left unfilled, and that still counts
    // as success.
    if (!msg) return S_OK;
    if (m_icon) {
        const std::wstring icon =
            Util::Misc::File::GetFileIconInIM(Util::Data::GetMVDataStr(msg, kKeyFilePath).str(), kIconSize);
        m_icon->SetAttribute(L"image", icon.c_str());
    }
    // Stays all zero without a name element, so the size label then starts at x = 10.
    RDRect name{};
    if (m_name) {
        const std::wstring text = Util::Data::GetMVDataStr(msg, kKeyFileName).str();
        // The first measurement is made with maxwidth 0; the limit, ellipsis and tooltip are
        // applied only when that width exceeds 165.
        m_name->SetAttribute(L"maxwidth", L"0");
        m_name->SetText(text.c_str());
        m_name->Layout();
        int32_t cx = 0, cy = 0;
        m_name->Measure(&cx, &cy);
        if (cx > kNameMaxWidth) {
            ElideKeepTail(m_name, text, kNameMaxWidth, kNameTail);
            m_name->SetAttribute(L"tooltip", text.c_str());
            m_name->Layout();
            m_name->Measure(&cx, &cy);
        }
        m_name->GetRect(&name);
        // Keeps the position and takes the measured size. The rect is read back because the size
        // label is placed from it: a name at x 50 and 100 wide puts the size at 160.
        m_name->SetRect({name.x, name.y, cx, cy});
        m_name->GetRect(&name);
    }
    if (m_size) {
        uint64_t size = 0;
        msg->GetUInt64(kKeyFileSize, &size);
        m_size->SetText((L"(" + FormatFileSize(size, true) + L")").c_str());
        RDRect rect{};
        m_size->GetRect(&rect);
        m_size->SetRect({name.x + name.cx + kSizeGap, 0, rect.cx, rect.cy});
    }
    int32_t status = 0, progress = 0;
    msg->GetInt(kKeyStatus, &status);
    msg->GetInt(kKeyProgress, &progress);
    if (m_status) m_status->SetText(StatusText(status).c_str());
    msg->GetDWord(kKeyDatatype, &m_dwDatatype);
    msg->GetUInt64(kKeySessionID, &m_u64SessionId);
    ShowStatus(status, progress);
    return S_OK;
}

// Only sets attributes and text; the caller must run Layout and Measure again to get the shortened
// width.
void CNEXFileBubble::ElideKeepTail(IRDElement* label, const std::wstring& text, int32_t maxWidth, size_t tail) {
    label->SetAttribute(L"maxwidth", std::to_wstring(maxWidth).c_str());
    label->SetAttribute(L"ellipsis", std::to_wstring(tail).c_str());
    label->SetText(text.c_str());
}

void CNEXFileBubble::ShowStatus(int32_t status, int32_t progress) {
    // Comes before the bar's null check, so a template without a bar still shows failures.
    if (m_bubble) m_bubble->ShowErrorIcon(IsFailed(status));
    if (!m_progress) return;
    const bool transferring = status == kStatusTransferring;
    // The clamp must precede the cast, or a progress of -1 would become 4294967295.
    m_progress->SetProgress(transferring ? static_cast<uint32_t>(std::clamp(progress, 0, 100)) : 0);
    m_progress->SetVisible(transferring);
}

bool CNEXFileBubble::FillMenu(bool, CComPtr<IRDMenu>& menu) {
    if (!CreateRDMenu(menu) || !m_bubble) return false;
    m_bubble->AddMenuItem(menu, plugin::LoadPluginText(L"IDS_NEX_BubbleMenu_DelMsgRecord").c_str(), 0, true);
    return true;
}

// Moves the bar's value only; whether the bar is visible stays with ShowStatus. Progress marked as
// the cover's is ignored.
void CNEXFileBubble::OnProgress(IMVData* progress, bool isCover) {
    if (isCover || !progress || !m_progress) return;
    int32_t value = 0;
    progress->GetInt(kKeyProgress, &value);
    m_progress->SetProgress(static_cast<uint32_t>(std::clamp(value, 0, 100)));
}

void CNEXFileBubble::OnStatusChange(int32_t status, int32_t progress) {
    if (m_status) m_status->SetText(StatusText(status).c_str());
    ShowStatus(status, progress);
}

void CNEXFileBubble::OnErrorIconClick() {
    // Datatype 1 alone can be sent again; the peer's uin and the stored session id name the job.
    if (m_dwDatatype != 1 || !m_bubble) return;
    CComPtr<INEXPrinterTaskMgr> printers;
    if (plugin::QueryHostService(INEXPrinterTaskMgr::kIid, printers) && printers)
        printers->ResendPrintTask(m_bubble->GetPeerUin(), m_u64SessionId);
}

}  // namespace devicewnd
