// CNEXFileBubble: the content of file messages, the print jobs the printer part writes into a
// device's conversation — the file's icon, name and size, the job's status line, a progress bar
// while the file is sent and the error icon of a failed job, whose click sends the job again.
// Host main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "devicewnd/bubble_content.h"

namespace devicewnd {

class CNEXFileBubble final : public BubbleContentBase {
public:
    // "0KB", "1023B", "1.50KB", ... "1.00TB": the number (two decimals above bytes) and its unit,
    // no space. `localised` hands the number to the host's locale formatting.
    static std::wstring FormatFileSize(uint64_t size, bool localised);
    // The status line of a print job's status; empty for statuses without one.
    static std::wstring StatusText(int32_t status);

    HRESULT Create(IMVData* msg, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& root) override;
    bool FillMenu(bool fromButton, CComPtr<IRDMenu>& menu) override;
    void OnProgress(IMVData* progress, bool isCover) override;
    void OnStatusChange(int32_t status, int32_t progress) override;
    void OnErrorIconClick() override;

private:
    static void ElideKeepTail(IRDElement* label, const std::wstring& text, int32_t maxWidth, size_t tail);
    void ShowStatus(int32_t status, int32_t progress);

    CComPtr<IRDElement> m_root, m_icon, m_name, m_size, m_status;
    CComPtr<IRDProgressBar> m_progress;
    uint32_t m_dwDatatype = 0;
    uint64_t m_u64SessionId = 0;
};

}  // namespace devicewnd
