// What the tests' fake engines share: a do-nothing answer for every slot of the engine's interfaces,
// so that a fake writes only the slots its tests read (a slot that hands something out answers
// E_NOTIMPL and leaves its out value alone; any other answers S_OK), and the reference count and
// QueryInterface of a fake that answers the interfaces it derives from. Test thread only.
#pragma once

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

// `First` also stands for IUnknown. Deleted when the last reference goes.
template <class First, class... More>
class FakeEngineObject : public First, public More... {
public:
    virtual ~FakeEngineObject() = default;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        const auto answer = [out](void* as) {
            if (!*out) *out = as;
        };
        if (iid == IID_OF(IUnknown) || iid == IID_OF(First)) answer(static_cast<First*>(this));
        ((iid == IID_OF(More) ? answer(static_cast<More*>(this)) : void()), ...);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_nRef; }
    ULONG Release() override {
        const ULONG left = --m_nRef;
        if (!left) delete this;
        return left;
    }

private:
    ULONG m_nRef = 0;
};

}  // namespace plugin::testing
