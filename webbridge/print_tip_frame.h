// CPrintTipFrame: the tip that offers binding a found printer. The tip window and its QR-code
// window are not built yet: Show logs what it was asked to show and shows nothing. Main thread.
#pragma once

#include <string>

namespace webbridge {

class CPrintTipFrame {
public:
    // Both UTF-8; the QR picture URL is empty for a tip that opens the tip URL.
    void Show(const std::string& qrPicUrl, const std::string& tipUrl);
};

}  // namespace webbridge
