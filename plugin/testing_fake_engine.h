// The engine as plug-in unit tests set it: a device list and products the test writes, and a record
// of the update requests it was asked for. Main loop only, as the engine.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"
#include "plugin/testing/engine_slots.h"

namespace plugin::testing {

struct Device {
    uint64_t din;
    uint32_t productId;
    uint16_t status = 3;
    uint32_t userType = 1;
    const wchar_t* name = L"";
    const wchar_t* remark = L"";
    uint16_t userStatus = 10;
};

class FakeEngine final : public com::HostObject<EngineSlots> {
public:
    std::vector<Device> devices;
    std::map<uint32_t, std::pair<uint32_t, std::wstring>> products;  // id -> kind, name
    std::string calls;
    // GetDeviceInfo answers the listed device's bag only when a test asks for it.
    bool answerDeviceInfo = false;

    HRESULT GetDeviceList(IMVArray** list) override {
        Util::Data::CreateMVArray(list);
        for (const Device& d : devices) (*list)->Append(BagOf(d));
        return S_OK;
    }
    HRESULT GetDeviceInfo(uint64_t din, IMVData** device) override {
        for (const Device& d : devices) {
            if (answerDeviceInfo && d.din == din) {
                *device = BagOf(d).Detach();
                return S_OK;
            }
        }
        return E_FAIL;
    }
    HRESULT GetProductInfo(uint32_t productId, IMVData** product) override {
        auto it = products.find(productId);
        if (it == products.end()) return E_FAIL;
        Util::Data::CreateMVData(product);
        (*product)->SetDWord("dwDeviceType", it->second.first);
        (*product)->SetStr("strDeviceName", it->second.second.c_str());
        return S_OK;
    }
    HRESULT SetRemark(uint64_t din, const wchar_t* remark) override {
        calls += "remark " + std::to_string(din) + " " + Util::Convert::Utf8FromWS(remark ? remark : L"") + " ";
        return S_OK;
    }
    // clang-format off
    HRESULT UpdateDeviceList() override { calls += "list "; return S_OK; }
    HRESULT updateDeviceStatus() override { calls += "status "; return S_OK; }
    // clang-format on

private:
    static CComPtr<IMVData> BagOf(const Device& d) {
        CComPtr<IMVData> bag;
        Util::Data::CreateMVData(&bag);
        bag->SetUInt64("u64Din", d.din);
        bag->SetDWord("dwPruductId", d.productId);
        bag->SetWord("shDeviceStatus", d.status);
        bag->SetDWord("dwUserType", d.userType);
        bag->SetStr("strName", d.name);
        bag->SetStr("strRemark", d.remark);
        bag->SetWord("shUserStatus", d.userStatus);
        return bag;
    }
};

}  // namespace plugin::testing
