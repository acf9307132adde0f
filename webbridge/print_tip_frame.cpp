/*
 * Writes both URLs to the plugin log, widened from UTF-8 because the format's %ls takes wide
 * strings.
 */
#include "webbridge/print_tip_frame.h"

#include "platform/host/mv_string.h"
#include "plugin/plugin_log.h"

namespace webbridge {

void CPrintTipFrame::Show(const std::string& qrPicUrl, const std::string& tipUrl) {
    NEX_LOG(2, L"CFindHpPrint", L"CPrintTipFrame::Show str_qr_pic_url=%ls tip_url=%ls (no tip window)",
            Util::Convert::Utf8ToWS(qrPicUrl).c_str(), Util::Convert::Utf8ToWS(tipUrl).c_str());
}

}  // namespace webbridge
