// Device status: the status service's query ("im_pullstatus.pull_status") for a list of device ids
// and the decoding of its answer into status entries, reported to the owner's `IDeviceStatus`.
// Everything runs on "Main".
#pragma once

#include <cstdint>
#include <vector>

#include "core/devices/device_records.h"
#include "core/transport/cs_sender.h"

class IDeviceStatus {
public:
    virtual ~IDeviceStatus() = default;
    virtual void OnDeviceStatus(std::vector<tag_st_device_status> list, uint32_t result) = 0;
};

class CDeviceStatus : public CBICSSenderSink {
public:
    void SetSink(IDeviceStatus* sink) { m_pSink = sink; }

    // False, with nothing reported, when no id is other than 0; a failed send reports result 2.
    bool QueryDeviceStatus(const std::vector<uint64_t>& dins);

    void OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) override;
    void OnTimeOut(tag_pt_cs_rq* request) override;

private:
    IDeviceStatus* m_pSink = nullptr;
};
