#include "plugin/im_cs_sender.h"

namespace plugin {

CIMCSSender* CIMCSSender::GetInstance() {
    static CIMCSSender* sender = new CIMCSSender;  // lives until the process ends
    return sender;
}

}  // namespace plugin
