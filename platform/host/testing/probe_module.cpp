// A run-time module for the module-loading tests: one export to find and one class to create.
#include "platform/com/host_object.h"
#include "platform/host/testing/probe_module.h"

extern "C" __attribute__((visibility("default"))) int ProbeAnswer() { return 42; }

namespace {
class ProbeFactory final : public com::HostObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        CComPtr<IUnknown> object(new com::HostObject<IProbeObject>);
        return object->QueryInterface(iid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (clsid != kProbeClassId) return CLASS_E_CLASSNOTAVAILABLE;
    CComPtr<IClassFactory> factory(new ProbeFactory);
    return factory->QueryInterface(iid, out);
}
