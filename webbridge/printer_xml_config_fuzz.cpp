// Feeds arbitrary bytes as a printer's product and ePrint configuration documents.
#include <cstdint>
#include <string_view>

#include "platform/base/log.h"
#include "platform/com/com_ptr.h"
#include "platform/host/xml_node.h"
#include "webbridge/printer_xml_config.h"

// Runs once before the first input and sets the log level to 0 for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CComPtr<IMVXmlNode> document;
    // The limits on size and depth apply before a document is built; input that does not load ends
    // here.
    if (FAILED(Util::Xml::ParseXmlDocument(std::string_view(reinterpret_cast<const char*>(data), size),
                                           Util::FS::kMaxXmlFileSize, Util::FS::kMaxXmlFileDepth, &document))) {
        return 0;
    }
    // Both readers run on every document that loads, whichever kind it resembles, and their
    // results are dropped.
    webbridge::ReadProductConfig(document);
    webbridge::ReadEPrintConfig(document);
    return 0;
}
