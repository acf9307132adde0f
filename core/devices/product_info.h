// Product information: the open-server query ("im_msg.openserver_req") for a product's record and
// the smart-device service's network-link query ("im_msg.open_smart_c2s") for its set-up texts,
// both sent as raw CS messages through the simple message-centre wrapper; answers go to the owner's
// `IProductInfo`. Each query carries its product id with it (in the head's user data, which comes
// back with the result), so answers to queries for several products at once are each filed under
// their own product. One process-wide object; everything runs on "Main".
#pragma once

#include <cstdint>

#include "core/devices/device_records.h"
#include "platform/base/buffer.h"

namespace DEVMSG {
struct tagMsgHead;
}

// Product ids have ten digits; anything smaller is not queried.
inline constexpr uint32_t kMinProductId = 1000000000;

class IProductInfo {
public:
    virtual ~IProductInfo() = default;
    virtual void OnFetchProductInfo(uint32_t result, const tag_st_product_info& record) = 0;
    virtual void OnProductNetLinkInfo(uint32_t result, const tag_st_product_netlink_info& record) = 0;
};

class CProductInfo {
public:
    void SetSink(IProductInfo* sink) { m_pSink = sink; }

    // True when the wrapper took the query; a refused query reports result 1.
    bool QueryProductInfo(uint32_t productId);
    // True when the wrapper took the query; a refused one reports nothing.
    bool QueryProductNetLinkInfo(uint32_t productId);

    // The wrapper's result calls.
    void OnProductInfoAnswer(uint32_t error, const uint8_t* data, uint32_t len,
                             const DEVMSG::tagMsgHead* head);
    void OnNetLinkAnswer(uint32_t error, const uint8_t* data, uint32_t len, const DEVMSG::tagMsgHead* head);

private:
    IProductInfo* m_pSink = nullptr;
};

CProductInfo* GetProductInfoQuery();

// Below kMinProductId: false and nothing sent.
bool FetchProductInfo(uint32_t productId);
bool QueryProductNetLinkInfo(uint32_t productId);

// Logs the record the way an answer is logged.
void LogProductInfo(const char* tag, const tag_st_product_info& record);
