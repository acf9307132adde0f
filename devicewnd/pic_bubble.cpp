/*
 * Shows a received picture or video inside a message bubble, with its cover, title and optional
 * recommendation line, and offers opening, copying, saving, collecting and uploading the file.
 * Create reads the message, sizes the bubble and picks between the operate frame and the progress
 * frame by whether the media file is on disk. Later OnProgress moves the bar and OnOperateResult
 * brings in the downloaded paths and refreshes the same views. Buttons, menu items and double
 * clicks share the same actions, while cancelling, retrying and building the menu go through the
 * owning message bubble.
 */
#include "devicewnd/pic_bubble.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "devicewnd/device_message.h"
#include "devicewnd/element_helpers.h"
#include "devicewnd/file_shell_helpers.h"
#include "devicewnd/media_open_policy.h"
#include "devicewnd/msg_bubble.h"
#include "platform/host/collection_recorder.h"
#include "platform/host/host_file_mounts.h"
#include "platform/host/host_files.h"
#include "platform/host/shell_recorder.h"
#include "plugin/host_context.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr wchar_t kTagW[] = L"PicBubble";
constexpr uint32_t kEventClick = 4099;
constexpr int32_t kWidth = 230;
// The bubble's height without a recommendation line, followed by the heights with one and with two
// lines of it.
constexpr int32_t kHeightPlain = 217;
constexpr int32_t kHeightOneLine = 234;
constexpr int32_t kHeightTwoLines = 253;
constexpr int32_t kOneLineHeight = 13;

bool FileExists(const std::wstring& path) { return !path.empty() && FS::IsFileExist(path); }

// Parts missing from the template are null and are skipped.
void Show(IRDElement* part, bool show) {
    if (part) part->SetVisible(show);
}

}  // namespace

HRESULT CNEXPicBubble::Create(IMVData* msg, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& root) {
    m_bubble = bubble;
    // Emptied first, so that the caller holds no old element when creation fails.
    root.Release();
    CMVStringW path;
    MakeXtmlPath(path);
    if (FAILED(CreateElementFromXtml((path.str() + L"NEXMsgBubble.xml|MSGBUBBLE_PIC").c_str(), m_root, parent)))
        return E_FAIL;
    root = m_root;
    FindParts();
    // Without a message the bare element still counts as created.
    if (!msg) return S_OK;
    m_strMediaPath = Util::Data::GetMVDataStr(msg, kKeyMediaFilePath).str();
    m_strCoverPath = Util::Data::GetMVDataStr(msg, kKeyCoverFilePath).str();
    uint32_t datatype = 0;
    msg->GetDWord(kKeyDatatype, &datatype);
    m_nDatatype = static_cast<int32_t>(datatype);
    if (m_title) m_title->SetText(Util::Data::GetMVDataStr(msg, kKeyTitle).str().c_str());
    if (m_recommend) {
        // The guide words only decide whether the line appears; the text shown is the digest.
        if (!Util::Data::GetMVDataStr(msg, kKeyGuideWords).str().empty()) {
            m_recommend->SetText(Util::Data::GetMVDataStr(msg, kKeyDigest).str().c_str());
            m_recommend->SetVisible(true);
            // Laid out before measuring, because the measured height picks the bubble's size: up
            // to 13 gives 234, anything taller, such as 26, gives 253.
            m_recommend->Layout();
            int32_t cx = 0, cy = 0;
            m_recommend->Measure(&cx, &cy);
            SetSize(kWidth, cy <= kOneLineHeight ? kHeightOneLine : kHeightTwoLines);
        } else {
            m_recommend->SetVisible(false);
            SetSize(kWidth, kHeightPlain);
        }
    }
    ShowImage();
    ShowPlayButton();
    ShowOperate(MediaExists());
    return S_OK;
}

// Keeps the element's position and changes its size alone, then passes the size to the base class.
// Without an element neither happens.
void CNEXPicBubble::SetSize(int32_t cx, int32_t cy) {
    if (!m_root) return;
    RDRect rect{};
    m_root->GetRect(&rect);
    m_root->SetRect({rect.x, rect.y, cx, cy});
    BubbleContentBase::SetSize(cx, cy);
}

// The table needs the address of each smart pointer itself, hence std::addressof, as CComPtr's own
// & yields the address of the raw pointer inside. The play button gets no click handler here;
// ShowPlayButton adds it for videos.
void CNEXPicBubble::FindParts() {
    const struct {
        const wchar_t* name;
        CComPtr<IRDElement>* part;
    } parts[] = {{L"IDC_Title", std::addressof(m_title)},          {L"ImageView", std::addressof(m_image)},        {L"IDC_Recommend", std::addressof(m_recommend)},
                 {L"IDC_Open", std::addressof(m_open)},            {L"IDC_Copy", std::addressof(m_copy)},          {L"IDC_OpenPath", std::addressof(m_openPath)},
                 {L"MoreOper", std::addressof(m_more)},            {L"ProgressFrame", std::addressof(m_progressFrame)},
                 {L"OperateFrame", std::addressof(m_operateFrame)}, {L"CancelBtn", std::addressof(m_cancel)},       {L"RetryBtn", std::addressof(m_retry)},
                 {L"PlayBtn", std::addressof(m_play)}};
    for (const auto& part : parts) FindChildElement(m_root, part.name, *part.part);
    FindChildElement(m_root, L"FileProgress", m_progress);
    RegisterClick(m_open, &CNEXPicBubble::Open);
    RegisterClick(m_copy, &CNEXPicBubble::Copy);
    RegisterClick(m_openPath, &CNEXPicBubble::OpenFolder);
    RegisterClick(m_more, &CNEXPicBubble::More);
    RegisterClick(m_cancel, &CNEXPicBubble::Cancel);
    RegisterClick(m_retry, &CNEXPicBubble::Retry);
}

// The handler keeps a bare this pointer, so the registration must not outlive the bubble.
void CNEXPicBubble::RegisterClick(IRDElement* button, void (CNEXPicBubble::*action)()) {
    if (!button) return;
    m_router.Register(button, kEventClick, ElementEventRouter::ShortHandler([this, action](IMVData*) {
                          (this->*action)();
                          return S_OK;
                      }));
}

// Asks the disk on each call, because the file may arrive or be deleted while the bubble is shown.
// An empty path counts as missing.
bool CNEXPicBubble::MediaExists() const { return FileExists(m_strMediaPath); }

// The two frames exclude each other: operations for a file that is there, progress for one that is
// not.
void CNEXPicBubble::ShowOperate(bool mediaExists) {
    Show(m_operateFrame, mediaExists);
    Show(m_progressFrame, !mediaExists);
}

// A cover wins over the media file. With neither on disk the present image stays, which
// OnOperateResult relies on for its error picture.
void CNEXPicBubble::ShowImage() {
    if (!m_image) return;
    if (FileExists(m_strCoverPath))
        m_image->SetAttribute(L"image", m_strCoverPath.c_str());
    else if (MediaExists())
        m_image->SetAttribute(L"image", m_strMediaPath.c_str());
}

// The click is registered even while the video is still missing, so OnOperateResult only has to
// make the button visible.
void CNEXPicBubble::ShowPlayButton() {
    if (m_nDatatype != kMediaVideo || !m_play) return;
    if (MediaExists()) m_play->SetVisible(true);
    RegisterClick(m_play, &CNEXPicBubble::Open);
}

void CNEXPicBubble::Open() {
    if (!MediaExists()) return;
    const std::wstring plain = FS::ConvertToPureFile(m_strMediaPath);
    // The type check and the shell get the same converted path. A file that does not pass is
    // selected in its folder instead of being opened.
    if (!MayOpenMediaFile(plain, m_nDatatype)) {
        NEX_LOG(2, kTagW, L"not opened, shown in its folder: %ls", plain.c_str());
        SelectFileInExplorer(m_strMediaPath);
        return;
    }
    if (m_nDatatype == kMediaVideo)
        host::ShellOpenDocument(plain);
    else
        plugin::SetWebViewerVars(m_strMediaPath);
}

void CNEXPicBubble::Copy() {
    if (MediaExists()) Clipboard::SetFileToClipboard(FS::ConvertToPureFile(m_strMediaPath), 1);
}

void CNEXPicBubble::OpenFolder() {
    if (MediaExists()) SelectFileInExplorer(m_strMediaPath);
}

// Opens the menu below the button. With the frame at (10, 180) and a button at (150, 5) of height
// 20, the point is (160, 205); without a frame its offset counts as 0.
void CNEXPicBubble::More() {
    if (!m_bubble || !m_more) return;
    RDRect button{}, root{};
    m_more->GetRect(&button);
    // The button sits in the operate frame: its corner in the bubble's content.
    if (m_operateFrame) m_operateFrame->GetRect(&root);
    m_bubble->ShowMenu({root.x + button.x, root.y + button.y + button.cy}, true);
}

// Swaps the cancel button for the retry button before telling the bubble; Retry swaps them back.
void CNEXPicBubble::Cancel() {
    Show(m_cancel, false);
    Show(m_retry, true);
    if (m_bubble) m_bubble->CancelOperate();
}

void CNEXPicBubble::Retry() {
    Show(m_cancel, true);
    Show(m_retry, false);
    if (m_bubble) m_bubble->DownloadOperate();
}

// The menu opened from the button leaves out open, folder and copy, which have buttons of their
// own. The file entries are added with the file's presence as their flag, the delete entry with
// true in any case.
bool CNEXPicBubble::FillMenu(bool fromButton, CComPtr<IRDMenu>& menu) {
    if (!CreateRDMenu(menu) || !m_bubble) return false;
    const bool media = MediaExists();
    std::vector<const wchar_t*> items;
    if (!fromButton) items = {L"IDS_NEX_BubbleMenu_Open", L"IDS_NEX_BubbleMenu_OpenPath", L"IDS_NEX_BubbleMenu_Copy"};
    items.push_back(L"IDS_NEX_BubbleMenu_Saveas");
    if (m_nDatatype == kMediaPicture) items.push_back(L"IDS_NEX_BubbleMenu_Collection");
    items.push_back(L"IDS_NEX_BubbleMenu_UploadToOstrevan");
    items.push_back(L"IDS_NEX_BubbleMenu_UploadToTalvo");
    for (const wchar_t* name : items) m_bubble->AddMenuItem(menu, plugin::LoadPluginText(name).c_str(), 0, media);
    m_bubble->AddMenuItem(menu, nullptr, 0, true);
    m_bubble->AddMenuItem(menu, plugin::LoadPluginText(L"IDS_NEX_BubbleMenu_DelMsgRecord").c_str(), 0, true);
    return true;
}

// Entries are recognised by their loaded text, so it must come from the same names as in FillMenu
// and differ between entries. An entry without an action here, such as the delete one, returns
// false.
bool CNEXPicBubble::OnMenuCommand(BubblePoint, const std::wstring& item) {
    if (item == plugin::LoadPluginText(L"IDS_NEX_BubbleMenu_Open")) {
        Open();
    } else if (item == plugin::LoadPluginText(L"IDS_NEX_BubbleMenu_Saveas")) {
        SaveFilesTo(m_bubble ? m_bubble->GetElement() : nullptr, {m_strMediaPath}, nullptr, nullptr, false);
    } else if (item == plugin::LoadPluginText(L"IDS_NEX_BubbleMenu_Copy")) {
        Copy();
    } else if (item == plugin::LoadPluginText(L"IDS_NEX_BubbleMenu_Collection")) {
        Collect();
    } else if (item == plugin::LoadPluginText(L"IDS_NEX_BubbleMenu_UploadToOstrevan")) {
        UploadFileToHost(m_strMediaPath);
    } else if (item == plugin::LoadPluginText(L"IDS_NEX_BubbleMenu_UploadToTalvo")) {
        UploadPhotoToHost(m_strMediaPath, 0);
    } else {
        if (item == plugin::LoadPluginText(L"IDS_NEX_BubbleMenu_OpenPath")) OpenFolder();
        return false;
    }
    return true;
}

// FillMenu offers this for pictures alone, and videos are turned away here as well.
void CNEXPicBubble::Collect() {
    if (m_nDatatype == kMediaVideo) return;
    CComPtr<IMVData> record = NewCollectRecord();
    if (!record) return;
    record->SetStr("Path", m_strMediaPath.c_str());
    // The subscribers are gathered with references of their own before the first call, so one that
    // unsubscribes meanwhile stays valid through the loop.
    std::vector<CComPtr<ICollectionEvents>> sinks;
    plugin::CollectEventSubscribers(sinks, nullptr, L"CollectionDataLinePicData");
    for (const CComPtr<ICollectionEvents>& sink : sinks) sink->CollectionDataLinePicData(record);
}

void CNEXPicBubble::OnOperateResult(IMVData* result, bool isCover) {
    if (!result) return;
    // Starts as a failure, so a result without a code is not taken for a success.
    uint32_t code = 1;
    result->GetDWord("result", &code);
    const std::wstring path = Util::Data::GetMVDataStr(result, "filepath").str();
    (isCover ? m_strCoverPath : m_strMediaPath) = path;
    if (!isCover) {
        if (code == 0) {
            // Success alone does not bring up the operate frame; the file must also be on disk at
            // the reported path.
            ShowOperate(MediaExists());
        } else {
            CMVStringW res;
            MakeResPath(res);
            // Set before ShowImage below, which leaves it standing when neither cover nor media
            // file exists.
            if (m_image) m_image->SetAttribute(L"image", (res.str() + L"Bubble\\errorBmp.png").c_str());
            Show(m_cancel, false);
            Show(m_retry, true);
        }
    }
    ShowImage();
    if (m_nDatatype == kMediaVideo && m_play && MediaExists()) m_play->SetVisible(true);
}

// The bar follows the media file alone, so cover progress is dropped. The fraction is cut to whole
// percent: 0.456 shows 45.
void CNEXPicBubble::OnProgress(IMVData* progress, bool isCover) {
    if (isCover || !progress || !m_progress) return;
    double fraction = 0;
    progress->GetDouble("progress", &fraction);
    // A damaged record may carry any number: the bar shows 0 to 100.
    m_progress->SetProgress(static_cast<uint32_t>(std::clamp(fraction, 0.0, 1.0) * 100));
}

bool CNEXPicBubble::OnDoubleClick() {
    Open();
    return true;
}

}  // namespace devicewnd
