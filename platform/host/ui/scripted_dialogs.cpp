/*
 * Each dialog here asserts the UI thread, asks BoxScript for an answer code and a list of texts,
 * and narrows that list to what its caller may receive. Texts that don't fit are logged and left
 * out or cut off; a folder choice that is not exactly one counts as no choice. The selector
 * reports through its sink, the folder dialog through an out string, and the file dialog keeps its
 * paths as members until the next DoModal.
 */
#include "platform/host/ui/scripted_dialogs.h"

#include <cwchar>
#include <filesystem>

#include "platform/base/log.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/ui_thread.h"

namespace ui {
namespace {

constexpr char kTag[] = "UI";

// A decimal account number, or nothing for any other text.
bool ParseAccount(const std::wstring& text, uint32_t& account) {
    // The largest account, 4294967295, has ten digits, and ten digits cannot overflow the 64-bit
    // parse below.
    if (text.empty() || text.size() > 10) return false;
    wchar_t* end = nullptr;
    const unsigned long long value = std::wcstoull(text.c_str(), &end, 10);
    // wcstoull skips leading blanks and accepts a sign, so the first character is tested itself:
    // "+7" and " 7" are refused. "7x" fails at the end pointer and 4294967296 at the range check.
    if (*end != L'\0' || text[0] < L'0' || text[0] > L'9' || value > 0xFFFFFFFFull) return false;
    account = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

HRESULT BuddySelectorObject::SetResultSink(IBuddySelectorSink* sink) {
    AssertUiThread("SetResultSink");
    m_sink = sink;
    return S_OK;
}

HRESULT BuddySelectorObject::Show(IRDElement*, uint32_t, IMVData* options, uint32_t) {
    AssertUiThread("Show");
    if (!options) return E_POINTER;
    uint32_t max = 0;
    options->GetDWord("nMaxMemberCount", &max);
    int32_t signedMax = 0;
    // The limit may have been stored as a signed number, so that is tried when the unsigned read
    // gives 0. Zero or less leaves max at 0, which means no limit.
    if (!max && SUCCEEDED(options->GetInt("nMaxMemberCount", &signedMax)) && signedMax > 0) max = signedMax;
    const BoxScript::Answer answer = BoxScript::ShowDialog(
        L"buddy selector", L"", Util::Data::GetMVDataStr(options, "strTitle").str(), max);
    if (answer.code != BoxScript::kOk) return S_OK;
    CComPtr<IMVArray> chosen;
    Util::Data::CreateMVArray(&chosen);
    for (const std::wstring& text : answer.values) {
        uint32_t account = 0;
        if (!ParseAccount(text, account)) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "buddy selector: \"%ls\" is no account number",
                     text.c_str());
            continue;
        }
        // Tested after parsing, so texts that are no accounts don't use up the limit: with a limit
        // of 2, "x", "1", "2", "3" gives 1 and 2.
        if (max && chosen->GetCount() == max) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "buddy selector: at most %u accounts can be chosen", max);
            break;
        }
        CComPtr<IMVData> item;
        Util::Data::CreateMVData(&item);
        item->SetDWord("dwUin", account);
        chosen->Append(item);
    }
    CComPtr<IMVData> result;
    Util::Data::CreateMVData(&result);
    result->SetArray("0", chosen);
    // A local reference keeps the sink alive through the call, even if it sets another sink
    // meanwhile. An OK without a single valid account still calls it, with an empty array.
    CComPtr<IBuddySelectorSink> sink = m_sink;
    return sink ? sink->OnBuddySelected(result) : S_OK;
}

bool ShowFolderDialog(IRDElement*, const std::wstring& title, const std::wstring& initialFolder,
                      std::wstring* folder) {
    AssertUiThread("ShowFolderDialog");
    const BoxScript::Answer answer = BoxScript::ShowDialog(L"folder dialog", initialFolder, title, 0);
    if (answer.code != BoxScript::kOk || answer.values.size() != 1) {
        if (answer.code == BoxScript::kOk) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "folder dialog: a choice of %zu folders, not one",
                     answer.values.size());
        }
        return false;
    }
    // Written on success only; on false the caller's string keeps its value. A null pointer is
    // allowed.
    if (folder) *folder = answer.values[0];
    return true;
}

}  // namespace ui

// The unnamed parameters have no effect. A null file name or filter becomes an empty string, since
// std::wstring must not be built from null.
CMVFileDialog::CMVFileDialog(bool openFileDialog, const wchar_t*, const wchar_t*, const wchar_t* fileName,
                             uint32_t flags, const wchar_t* filter, IRDElement*, uint32_t,
                             VFileDialgCallback*)
    : m_bOpen(openFileDialog),
      m_strFileName(fileName ? fileName : L""),
      m_dwFlags(flags),
      m_strFilter(filter ? filter : L"") {}

int32_t CMVFileDialog::DoModal() {
    ui::AssertUiThread("DoModal");
    m_paths.clear();
    std::error_code ec;
    ui::BoxScript::Answer answer = ui::BoxScript::ShowDialog(
        m_bOpen ? L"open file dialog" : L"save file dialog", m_strFileName, m_strFilter, m_dwFlags);
    // Removed before counting, so an empty text neither passes for a choice nor takes the place of
    // the first path.
    std::erase(answer.values, std::wstring());
    if (answer.code != ui::BoxScript::kOk || answer.values.empty()) return ui::BoxScript::kCancel;
    const bool several = m_bOpen && (m_dwFlags & kAllowMultiSelect);
    if (!several && answer.values.size() > 1) {
        vxsyslog(VXLOG_WARNING, "UI", __LINE__, "file dialog: one file can be chosen, not %zu",
                 answer.values.size());
        answer.values.resize(1);
    }
    m_bOverwriteConfirmed = false;
    // With the error code overload a failed lookup does not throw; it counts as "does not exist"
    // and no question is asked.
    if (!m_bOpen && (m_dwFlags & kOverwritePrompt) && std::filesystem::exists(Util::Convert::Utf8FromWS(answer.values[0]), ec)) {
        constexpr uint32_t kYesNoWarning = 0x34;
        constexpr int32_t kYes = 6, kNo = 7;
        if (ui::BoxScript::Show(L"confirmation box", answer.values[0] + L" already exists.\nDo you want to replace it?",
                                m_strFilter, kYesNoWarning, kNo) != kYes)
            return ui::BoxScript::kCancel;
        m_bOverwriteConfirmed = true;
    }
    // Stored only after the last point where the dialog can be cancelled, so a No leaves the list
    // empty.
    m_paths = std::move(answer.values);
    return ui::BoxScript::kOk;
}

std::wstring CMVFileDialog::GetFileFullName() const { return m_paths.empty() ? std::wstring() : m_paths[0]; }
