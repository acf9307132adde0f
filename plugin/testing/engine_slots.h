// What the tests' fake engines share: a do-nothing answer for every slot of the engine's interfaces,
// so that a fake writes only the slots its tests read (a slot that hands something out answers
// E_NOTIMPL and leaves its out value alone; any other answers S_OK), and the QueryInterface of a
// fake that answers several of them. The slots are the test thread's; the count is interlocked.
#pragma once

#include "platform/com/host_object.h"
#include "plugin/engine_interfaces.h"

namespace plugin::testing {

struct EngineSlots : INEXEngine {
    // clang-format off
    HRESULT GetTinyId(uint64_t*) override { return E_NOTIMPL; }
    HRESULT BindDevice(uint64_t) override { return S_OK; }
    HRESULT UnBindDevice(uint64_t) override { return S_OK; }
    HRESULT SetRemark(uint64_t, const wchar_t*) override { return S_OK; }
    HRESULT GetDeviceList(IMVArray**) override { return E_NOTIMPL; }
    HRESULT GetDeviceInfo(uint64_t, IMVData**) override { return E_NOTIMPL; }
    HRESULT Reserved9(DWORD) override { return S_OK; }
    HRESULT Reserved10(DWORD) override { return S_OK; }
    HRESULT UpdateDeviceList() override { return S_OK; }
    HRESULT updateDeviceStatus() override { return S_OK; }
    HRESULT GetProductInfo(uint32_t, IMVData**) override { return E_NOTIMPL; }
    HRESULT FetchProductInfo(uint32_t) override { return S_OK; }
    HRESULT SendCloudPrintCmd(uint64_t, const wchar_t*, const wchar_t*, const wchar_t*, const uint32_t (&)[9]) override { return E_NOTIMPL; }
    // clang-format on
};

struct EngineFileTransferSlots : INEXEngineFileTransfer {
    // clang-format off
    HRESULT InitFileTransfer(const wchar_t*, const wchar_t*) override { return S_OK; }
    HRESULT UploadFileFTN(const wchar_t*, uint32_t) override { return S_OK; }
    HRESULT DownloadFileFTN(IMVBuffer*, uint32_t, uint64_t*) override { return E_NOTIMPL; }
    HRESULT SendFileTo(uint64_t, const wchar_t*, const wchar_t*, IMVBuffer*, uint64_t*) override { return E_NOTIMPL; }
    HRESULT SendFileToTarget(IMVData*, const wchar_t*, const wchar_t*, IMVBuffer*, uint64_t*) override { return E_NOTIMPL; }
    HRESULT CancelFileTransfer(uint64_t) override { return S_OK; }
    HRESULT QuerySessionInfo(uint64_t, IMVData**) override { return E_NOTIMPL; }
    HRESULT DownloadMiniFile(const wchar_t*, uint32_t, const wchar_t*, uint64_t*) override { return E_NOTIMPL; }
    HRESULT UploadMiniFile(const char*, uint32_t, const char*, uint32_t) override { return S_OK; }
    HRESULT UploadLocalMiniFile(const wchar_t*, uint32_t, uint64_t*) override { return E_NOTIMPL; }
    // clang-format on
};

// A fake answering more of the engine's interfaces than `First`, which also stands for IUnknown;
// counted as host objects are.
template <class First, class... More>
class FakeEngineObject : public com::HostObject<First>, public More... {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        ((!*out && iid == IID_OF(More) ? void(*out = static_cast<More*>(this)) : void()), ...);
        if (!*out) return com::HostObject<First>::QueryInterface(iid, out);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return com::HostObject<First>::AddRef(); }
    ULONG Release() override { return com::HostObject<First>::Release(); }
};

}  // namespace plugin::testing
