// The module's exports: its class factory and the tests' figure queue.
#include "modules/korvelo/load_meter.h"
#include "platform/com/com_ptr.h"

namespace {
// Each call makes a new meter, which takes its base reading when constructed. `out` is nulled
// before the aggregation check, so a refused call leaves no stale pointer.
class LoadMeterFactory final : public com::HostObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // QueryInterface gives the caller its own reference; the local pointer's hold ends with
        // this function.
        CComPtr<korvelo::ILoadMeter> meter(new korvelo::LoadMeter);
        return meter->QueryInterface(iid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                            void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != korvelo::kLoadMeterClsid) return CLASS_E_CLASSNOTAVAILABLE;
    CComPtr<IClassFactory> factory(new LoadMeterFactory);
    return factory->QueryInterface(iid, out);
}

extern "C" __attribute__((visibility("default"))) void QueueLoadFigure(uint32_t figure) {
    // The queue is shared by the module's meters, so a figure goes to whichever one reports next.
    korvelo::LoadMeter::QueueFigure(figure);
}
