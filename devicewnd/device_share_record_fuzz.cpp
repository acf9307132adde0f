// Reads arbitrary bytes as a device-share message: the part before the first zero byte as the
// message's XML text, the rest as its stored bag, the XML set in as the host does before the card
// reads the record.
#include <cstring>

#include "devicewnd/device_share_record.h"
#include "platform/base/log.h"
#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"
#include "platform/host/xml_node.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t xmlSize = zero ? static_cast<size_t>(zero - data) : size;
    CComPtr<IMVData> record;
    if (FAILED(Util::Data::CreateMVData(&record))) return 0;
    if (zero) record->Deserialize(zero + 1, size - xmlSize - 1);
    CComPtr<IMVXmlNode> node;
    CComPtr<IMVData> custom, xmlData;
    if (SUCCEEDED(Util::Xml::ParseXmlNode({reinterpret_cast<const char*>(data), xmlSize}, &node)) &&
        SUCCEEDED(record->GetData("pCustomData", &custom)) && custom &&
        SUCCEEDED(Util::Data::CreateMVData(&xmlData))) {
        xmlData->SetInterface("xmlInfo", IID_OF(IMVXmlNode), node.get());
        custom->SetData("xmlData", xmlData.get());
    }
    devicewnd::ParseShareRecord(record.get());
    return 0;
}
