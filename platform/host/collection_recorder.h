// The host's collection ("collect this line"): the plug-in hands it a picture or a text line of a
// conversation with the point the collection animation starts from, raising the listener interface
// on its host event source. The stand-in host keeps what it was given, as lines of text
// ("text <Text> at <x>,<y>", "picture <Path> at <x>,<y>"). Calls on the main thread; Heard
// may be read anywhere.
#pragma once

#include "platform/host/host_subscriber.h"
#include "platform/host/mv_data.h"

struct ICollectionEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{B8475653-3A47-4416-A057-CA3597BF5A74}");
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT Reserved10() = 0;
    virtual HRESULT Reserved11() = 0;
    // `data`: "Path", "nCollectPointX", "nCollectPointY".
    virtual HRESULT CollectionDataLinePicData(IMVData* data) = 0;   // 12
    // `data`: "Text", "nCollectPointX", "nCollectPointY".
    virtual HRESULT CollectionDataLineTextData(IMVData* data) = 0;  // 13
};

namespace host {

class CollectionRecorder final : public Subscriber<ICollectionEvents> {
public:
    CollectionRecorder() : Subscriber({L"CollectionDataLinePicData", L"CollectionDataLineTextData"}) {}
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; } HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT CollectionDataLinePicData(IMVData* data) override { return Record("picture", "Path", data); }
    HRESULT CollectionDataLineTextData(IMVData* data) override { return Record("text", "Text", data); }

private:
    HRESULT Record(const char* what, const char* key, IMVData* data);
};

}  // namespace host
