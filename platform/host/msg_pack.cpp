/*
 * Implements the message pack and the helpers that fill in custom element fields and character
 * formats. A pack keeps its time, random, elements and optional format in members, and goes to and
 * from bytes by way of a temporary data bag whose keys the writer and the reader must spell alike.
 * The elements become an array of small bags, one for each element, so their order survives the
 * round trip. The free functions check for null and then work through the pack or bag interfaces.
 */
#include "platform/host/msg_pack.h"

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/mv_string.h"

namespace {

CComPtr<IMVData> NewBag() {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    return bag;
}

class MsgPack final : public com::HostObject<IMsgPack> {
public:
    HRESULT SetTime(uint64_t time) override {
        m_time = time;
        return S_OK;
    }
    uint64_t GetTime() override { return m_time; }
    HRESULT SetRand32(uint32_t rand) override {
        m_rand = rand;
        return S_OK;
    }
    uint32_t GetRand32() override { return m_rand; }
    // Null fields are refused here, so the code that later reads the elements can use their
    // pointers without a check.
    HRESULT AddElement(uint32_t kind, IMVData* fields) override {
        if (!fields) return E_POINTER;
        m_elements.push_back({kind, CComPtr<IMVData>(fields)});
        return S_OK;
    }
    uint32_t GetElementCount() override { return static_cast<uint32_t>(m_elements.size()); }
    HRESULT GetElement(uint32_t index, uint32_t* kind, IMVData** fields) override {
        if (!kind || !fields) return E_POINTER;
        // The index is unsigned, so this one comparison covers the whole range: with two elements,
        // 0 and 1 pass and 2 is refused.
        if (index >= m_elements.size()) return E_INVALIDARG;
        *kind = m_elements[index].kind;
        *fields = m_elements[index].fields.get();
        (*fields)->AddRef();
        return S_OK;
    }
    HRESULT SetCharFormat(IMVData* format) override {
        m_charFormat = format;
        return S_OK;
    }
    HRESULT GetCharFormat(IMVData** format) override {
        if (!format) return E_POINTER;
        *format = m_charFormat.get();
        // With no format set, the caller's pointer has already been overwritten with null when
        // this returns.
        if (!*format) return E_FAIL;
        (*format)->AddRef();
        return S_OK;
    }

    std::vector<uint8_t> Serialize() override {
        CComPtr<IMVData> bag = NewBag();
        CComPtr<IMVArray> elements;
        Util::Data::CreateMVArray(&elements);
        for (const Element& e : m_elements) {
            CComPtr<IMVData> item = NewBag();
            item->SetDWord("dwKind", e.kind);
            item->SetData("pFields", e.fields);
            elements->Append(item);
        }
        bag->SetUInt64("u64Time", m_time);
        bag->SetDWord("dwRand32", m_rand);
        bag->SetArray("arElements", elements);
        // The key is left out when there is no format, and Deserialize takes its absence to mean
        // the same.
        if (m_charFormat) bag->SetData("pCharFormat", m_charFormat);
        return bag->Serialize();
    }

    // Reads everything into locals first and assigns the members only after the last check, so a
    // failure at any point leaves the old content whole. For example, if the second of three
    // elements lacks "dwKind", the first one already read is discarded with the local vector.
    HRESULT Deserialize(const uint8_t* data, size_t length) override {
        CComPtr<IMVData> bag = NewBag();
        uint64_t time = 0;
        uint32_t rand = 0;
        CComPtr<IMVArray> elements;
        // These three keys are required, even for an empty pack, which is written with a time of 0
        // and an array of no items.
        if (FAILED(bag->Deserialize(data, length)) || FAILED(bag->GetUInt64("u64Time", &time)) ||
            FAILED(bag->GetDWord("dwRand32", &rand)) || FAILED(bag->GetArray("arElements", &elements)))
            return E_INVALIDARG;
        std::vector<Element> read;
        for (uint32_t i = 0; i < elements->GetCount(); ++i) {
            CComPtr<IMVData> item;
            Element e{};
            if (FAILED(elements->GetItem(i, &item)) || FAILED(item->GetDWord("dwKind", &e.kind)) ||
                FAILED(item->GetData("pFields", &e.fields)))
                return E_INVALIDARG;
            read.push_back(std::move(e));
        }
        CComPtr<IMVData> format;
        // An absent format is accepted, but a key that is present and cannot be read as a bag
        // rejects the whole input.
        if (bag->Has("pCharFormat") && FAILED(bag->GetData("pCharFormat", &format))) return E_INVALIDARG;
        m_time = time;
        m_rand = rand;
        m_elements = std::move(read);
        // When the bytes held no format this stores null, which clears the format the pack had
        // before.
        m_charFormat = std::move(format);
        return S_OK;
    }

private:
    struct Element {
        uint32_t kind;
        CComPtr<IMVData> fields;
    };
    uint64_t m_time = 0;
    uint32_t m_rand = 0;
    std::vector<Element> m_elements;
    CComPtr<IMVData> m_charFormat;
};

}  // namespace

namespace Util::Msg {

// The caller receives one reference and must release it.
HRESULT CreateMsgPack(IMsgPack** out) {
    if (!out) return E_POINTER;
    *out = new MsgPack;
    (*out)->AddRef();
    return S_OK;
}

HRESULT SetMsgTime(IMsgPack* pack, uint64_t time) { return pack ? pack->SetTime(time) : E_POINTER; }
HRESULT SetMsgRand32(IMsgPack* pack, uint32_t rand) { return pack ? pack->SetRand32(rand) : E_POINTER; }
uint64_t GetMsgTime(IMsgPack* pack) { return pack ? pack->GetTime() : 0; }
uint32_t GetMsgRand32(IMsgPack* pack) { return pack ? pack->GetRand32() : 0; }


// The type is stored as text, which GetCustomElementType parses back. A null module is stored as
// an empty string. A null record writes nothing, so a "pCreateData" already in the fields stays
// there.
HRESULT SetCustomElementType(IMVData* fields, REFGUID type, const wchar_t* module, IMVData* record) {
    if (!fields) return E_POINTER;
    fields->SetStr("strElementType", Util::Convert::Utf8ToWS(com::FormatGuid(type)).c_str());
    fields->SetStr("strModule", module ? module : L"");
    if (record) fields->SetData("pCreateData", record);
    return S_OK;
}

// The record is set to null before anything can fail, while the type is written only once its text
// has parsed; after E_FAIL the caller's type is unchanged.
HRESULT GetCustomElementType(IMVData* fields, GUID* type, IMVData** record) {
    if (!fields || !type || !record) return E_POINTER;
    *record = nullptr;
    CMVBSTR text;
    if (FAILED(fields->GetStr("strElementType", &text))) return E_FAIL;
    const std::optional<GUID> parsed = com::ParseGuid(Util::Convert::Utf8FromWS(text.str()));
    if (!parsed) return E_FAIL;
    *type = *parsed;
    // A missing record is not an error: the call still succeeds and the record stays null.
    if (fields->Has("pCreateData")) fields->GetData("pCreateData", record);
    return S_OK;
}

// The format's cbSize is not carried over. The output is assigned only at the end, when Detach
// passes the bag's reference to the caller.
HRESULT ConvertCharFormatRichEditToMsgPack(const CharFormatRichEdit& format, IMVData** out) {
    if (!out) return E_POINTER;
    CComPtr<IMVData> bag;
    if (FAILED(Util::Data::CreateMVData(&bag)) || !bag) return E_OUTOFMEMORY;
    bag->SetDWord("dwMask", format.dwMask);
    bag->SetDWord("dwEffects", format.dwEffects);
    bag->SetInt("nHeight", format.yHeight);
    bag->SetInt("nOffset", format.yOffset);
    bag->SetDWord("dwColor", format.crTextColor);
    bag->SetStr("strFaceName", format.szFaceName.c_str());
    *out = bag.Detach();
    return S_OK;
}
}  // namespace Util::Msg
