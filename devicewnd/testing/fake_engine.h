// A stand-in for the plug-in's engine in device-window unit tests: the account's tiny id and the
// file-transfer calls the media downloader makes, recorded as lines of text; every download gets
// the next cookie (from 1) unless the engine is told to refuse; binds and list updates are recorded
// too, and the devices and products it knows are the test's. Test thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"
#include "plugin/testing/engine_slots.h"

namespace devicewnd::testing {

class FakeEngine final
    : public plugin::testing::FakeEngineObject<plugin::testing::EngineSlots, plugin::testing::EngineFileTransferSlots> {
public:
    HRESULT GetTinyId(uint64_t* tinyId) override {
        if (!tinyId) return E_INVALIDARG;
        *tinyId = u64TinyId;
        return S_OK;
    }
    // clang-format off
    HRESULT BindDevice(uint64_t din) override { calls.push_back("bind " + std::to_string(din)); return S_OK; }
    HRESULT GetDeviceInfo(uint64_t din, IMVData** out) override { return Find(devices, din, out); }
    HRESULT UpdateDeviceList() override { calls.push_back("update list"); return S_OK; }
    HRESULT GetProductInfo(uint32_t id, IMVData** out) override { return Find(products, id, out); }
    // clang-format on

    // "ftn <key bytes> cover=<flag>"
    HRESULT DownloadFileFTN(IMVBuffer* fileKey, uint32_t cover, uint64_t* out) override {
        if (!fileKey || !out) return E_INVALIDARG;
        const auto* data = reinterpret_cast<const char*>(fileKey->GetData());
        calls.push_back("ftn " + std::string(data, fileKey->GetSize()) + " cover=" + std::to_string(cover));
        *out = ++u64LastCookie;
        return S_OK;
    }
    // "mini <key> <business id> <second key>"
    HRESULT DownloadMiniFile(const wchar_t* fileKey, uint32_t businessId, const wchar_t* fileKey2,
                             uint64_t* out) override {
        calls.push_back("mini " + Util::Convert::Utf8FromWS(fileKey ? fileKey : L"") + " " +
                        std::to_string(businessId) + " " +
                        Util::Convert::Utf8FromWS(fileKey2 ? fileKey2 : L""));
        if (bRefuse) return E_FAIL;
        if (out) *out = ++u64LastCookie;
        return S_OK;
    }
    HRESULT CancelFileTransfer(uint64_t cookie) override {
        calls.push_back("cancel " + std::to_string(cookie));
        return S_OK;
    }

    uint64_t u64TinyId = 0;
    // The account's devices and the products the engine knows, by device id and product id.
    std::map<uint64_t, CComPtr<IMVData>> devices;
    std::map<uint64_t, CComPtr<IMVData>> products;
    bool bRefuse = false;  // small-file downloads fail
    uint64_t u64LastCookie = 0;
    std::vector<std::string> calls;

private:
    static HRESULT Find(const std::map<uint64_t, CComPtr<IMVData>>& bags, uint64_t id, IMVData** out) {
        if (!out) return E_INVALIDARG;
        const auto found = bags.find(id);
        if (found == bags.end()) return E_NOTIMPL;
        *out = found->second.get();
        (*out)->AddRef();
        return S_OK;
    }
};

}  // namespace devicewnd::testing
