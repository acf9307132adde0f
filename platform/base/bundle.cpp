/*
 * Keeps named values in the order they were first set and turns the whole tree into one byte
 * string and back. Setters go through Put, which replaces or appends, and getters through Find, a
 * linear scan, followed by a check of the kind held. Serialize writes a header and lets the codec
 * recurse through sections and arrays; Load mirrors it and accepts only input that is used up
 * exactly. Both directions carry a depth that bounds the recursion. Child pointers in the tree are
 * never null, because an empty object is stored in place of a null one.
 */
#include "platform/base/bundle.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "platform/base/log.h"
#include "platform/base/pack.h"

// Byte form, all numbers big-endian:
//   tree    := "NXBD" version:u8(1) section
//   section := count:u32 entry*count
//   entry   := kind:u8 nameLen:u16 name payload
//   payload := kind 1 integer: u64 | kind 2 buffer: len:u32 bytes
//            | kind 3 section     | kind 4 array: count:u32 section*count
// Every read is bounds-checked; each entry and element consumes at least three bytes, so the work
// a hostile input can cause is linear in its length.

namespace {

constexpr const char* kTag = "base.bundle";
constexpr uint8_t kMagic[4] = {'N', 'X', 'B', 'D'};
// Load accepts this value alone, so raising it makes bytes already stored load as empty unless
// Load is taught the old form too.
constexpr uint8_t kVersion = 1;

// These numbers go into the bytes as they are. A new kind needs a branch in both Write and Read.
enum Kind : uint8_t { kInt = 1, kBuf = 2, kSection = 3, kArray = 4 };

}  // namespace

// Reads and writes the byte form; a friend of both tree classes.
class CBIBundleCodec {
public:
    // The depth is that of the section passed in, 0 for the root. On false the output is left
    // partly filled, and the callers discard it.
    static bool Write(const CBIBundle& section, CBIPack& out, int depth);
    static bool Read(CBIBundle& section, CBIPack& in, int depth);

private:
    // An array and its elements share one level: a section at depth 5 passes 6 to its array, which
    // passes 6 on to each element.
    static bool WriteArray(const CBIBundleArray& array, CBIPack& out, int depth);
    static bool ReadArray(CBIBundleArray& array, CBIPack& in, int depth);
};

bool CBIBundleCodec::Write(const CBIBundle& section, CBIPack& out, int depth) {
    // Depth 64 still passes and 65 fails. Only sections are checked, so an empty array inside a
    // section at depth 64 is still written.
    if (depth > CBIBundle::kMaxDepth) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "bundle nested deeper than %d levels", CBIBundle::kMaxDepth);
        return false;
    }
    out.PutU32(static_cast<uint32_t>(section.m_entries.size()));
    for (const auto& entry : section.m_entries) {
        // The length field has 16 bits: 65535 bytes fit, while 65536 would be cast to 0 and the
        // reader would take the name for payload.
        if (entry.name.size() > std::numeric_limits<uint16_t>::max()) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "bundle name of %zu bytes is too long", entry.name.size());
            return false;
        }
        const auto putHead = [&](Kind kind) {
            out.PutU8(kind);
            out.PutU16(static_cast<uint16_t>(entry.name.size()));
            out.PutBuf(entry.name.data(), entry.name.size());
        };
        bool ok = true;
        if (const auto* i = std::get_if<uint64_t>(&entry.value)) {
            putHead(kInt);
            out.PutU64(*i);
        } else if (const auto* b = std::get_if<CBIBuffer>(&entry.value)) {
            if (b->GetSize() > std::numeric_limits<uint32_t>::max()) {
                vxsyslog(VXLOG_ERROR, kTag, __LINE__, "bundle buffer %s is too long", entry.name.c_str());
                return false;
            }
            putHead(kBuf);
            out.PutU32(static_cast<uint32_t>(b->GetSize()));
            out.PutBuf(*b);
        } else if (const auto* sec = std::get_if<std::unique_ptr<CBIBundle>>(&entry.value)) {
            putHead(kSection);
            ok = Write(**sec, out, depth + 1);
        } else {
            putHead(kArray);
            ok = WriteArray(*std::get<std::unique_ptr<CBIBundleArray>>(entry.value), out, depth + 1);
        }
        if (!ok) return false;
    }
    return true;
}

bool CBIBundleCodec::WriteArray(const CBIBundleArray& array, CBIPack& out, int depth) {
    out.PutU32(static_cast<uint32_t>(array.m_sections.size()));
    for (const auto& section : array.m_sections) {
        if (!Write(*section, out, depth)) return false;
    }
    return true;
}

// Expects an empty section, since it appends without looking for names already there.
bool CBIBundleCodec::Read(CBIBundle& section, CBIPack& in, int depth) {
    if (depth > CBIBundle::kMaxDepth) return false;
    uint32_t count;
    if (!in.GetU32(count)) return false;
    // Entries are appended directly: looking each name up in the section would make a hostile
    // section of many entries quadratic.
    std::unordered_set<std::string> names;
    // Nothing is reserved for the claimed count, so a count of four billion with ten bytes behind
    // it fails at the first unreadable entry.
    for (uint32_t n = 0; n < count; ++n) {
        uint8_t kind;
        uint16_t nameLen;
        CBIBuffer name;
        if (!in.GetU8(kind) || !in.GetU16(nameLen) || !in.GetBuf(nameLen, name)) return false;
        std::string key(name.View());
        // Find returns the first match, so a second entry of the same name would stay hidden
        // behind it; such input is refused as a whole.
        if (!names.insert(key).second) return false;
        CBIBundle::Value value;
        switch (kind) {
            case kInt: {
                uint64_t i;
                if (!in.GetU64(i)) return false;
                value = i;
                break;
            }
            case kBuf: {
                uint32_t len;
                CBIBuffer b;
                if (!in.GetU32(len) || !in.GetBuf(len, b)) return false;
                value = std::move(b);
                break;
            }
            case kSection: {
                auto child = std::make_unique<CBIBundle>();
                if (!Read(*child, in, depth + 1)) return false;
                value = std::move(child);
                break;
            }
            case kArray: {
                auto array = std::make_unique<CBIBundleArray>();
                if (!ReadArray(*array, in, depth + 1)) return false;
                value = std::move(array);
                break;
            }
            default:
                // An unknown kind has no known payload length, so it cannot be skipped.
                return false;
        }
        section.m_entries.push_back({std::move(key), std::move(value)});
    }
    return true;
}

bool CBIBundleCodec::ReadArray(CBIBundleArray& array, CBIPack& in, int depth) {
    uint32_t count;
    if (!in.GetU32(count)) return false;
    for (uint32_t n = 0; n < count; ++n) {
        if (!Read(*array.Add(), in, depth)) return false;
    }
    return true;
}

// Defined here because the header only forward-declares the array class at that point, and
// destroying a unique_ptr to it needs the full type.
CBIBundle::CBIBundle() = default;
CBIBundle::~CBIBundle() = default;
CBIBundle::CBIBundle(CBIBundle&&) noexcept = default;
CBIBundle& CBIBundle::operator=(CBIBundle&&) noexcept = default;

// The result points into the vector, so adding or removing an entry can invalidate it; use it at
// once.
CBIBundle::Value* CBIBundle::Find(std::string_view name) {
    const auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.name == name; });
    return it == m_entries.end() ? nullptr : &it->value;
}

const CBIBundle::Value* CBIBundle::Find(std::string_view name) const {
    return const_cast<CBIBundle*>(this)->Find(name);
}

CBIBundle::Value& CBIBundle::Put(std::string_view name, Value value) {
    // Assigning into the slot keeps the entry's position and destroys the old value with any
    // sections below it.
    if (Value* slot = Find(name)) return *slot = std::move(value);
    m_entries.push_back({std::string(name), std::move(value)});
    return m_entries.back().value;
}

void CBIBundle::SetInt(std::string_view name, uint64_t value) { Put(name, value); }

void CBIBundle::SetBuf(std::string_view name, const CBIBuffer& value) { Put(name, value); }

void CBIBundle::SetBuf(std::string_view name, const void* data, size_t len) {
    Put(name, CBIBuffer(data, len));
}

// Text is stored as a plain buffer with no terminator, so GetBuf reads it too and GetString reads
// any buffer.
void CBIBundle::SetString(std::string_view name, std::string_view value) { Put(name, CBIBuffer(value)); }

// The section lives on the heap, so the pointer survives later entries that make the vector grow.
CBIBundle* CBIBundle::AddSection(std::string_view name) {
    return std::get<std::unique_ptr<CBIBundle>>(Put(name, std::make_unique<CBIBundle>())).get();
}

CBIBundleArray* CBIBundle::SetArray(std::string_view name, std::unique_ptr<CBIBundleArray> array) {
    if (!array) array = std::make_unique<CBIBundleArray>();
    return std::get<std::unique_ptr<CBIBundleArray>>(Put(name, std::move(array))).get();
}

bool CBIBundle::GetInt(std::string_view name, uint64_t* value) const {
    const auto* v = Find(name);
    const auto* i = v ? std::get_if<uint64_t>(v) : nullptr;
    if (!i) return false;
    *value = *i;
    return true;
}

// Gives the same 64 bits read as signed: 0xFFFFFFFFFFFFFFFB comes back as -5.
bool CBIBundle::GetInt(std::string_view name, int64_t* value) const {
    uint64_t v;
    if (!GetInt(name, &v)) return false;
    *value = static_cast<int64_t>(v);
    return true;
}

bool CBIBundle::GetInt(std::string_view name, uint32_t* value) const {
    uint64_t v;
    // The order matters, because v is set only when the first call succeeds. 4294967295 passes and
    // 4294967296 is refused rather than cut to 0.
    if (!GetInt(name, &v) || v > std::numeric_limits<uint32_t>::max()) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool CBIBundle::GetBuf(std::string_view name, CBIBuffer* value) const {
    const auto* v = Find(name);
    const auto* b = v ? std::get_if<CBIBuffer>(v) : nullptr;
    if (!b) return false;
    *value = *b;
    return true;
}

bool CBIBundle::GetString(std::string_view name, std::string* value) const {
    const auto* v = Find(name);
    const auto* b = v ? std::get_if<CBIBuffer>(v) : nullptr;
    if (!b) return false;
    value->assign(b->View());
    return true;
}

const CBIBundle* CBIBundle::GetSection(std::string_view name) const {
    const auto* v = Find(name);
    const auto* s = v ? std::get_if<std::unique_ptr<CBIBundle>>(v) : nullptr;
    return s ? s->get() : nullptr;
}

CBIBundle* CBIBundle::GetSection(std::string_view name) {
    // as_const selects the const overload; without it this method would call itself without end.
    return const_cast<CBIBundle*>(std::as_const(*this).GetSection(name));
}

const CBIBundleArray* CBIBundle::GetArray(std::string_view name) const {
    const auto* v = Find(name);
    const auto* a = v ? std::get_if<std::unique_ptr<CBIBundleArray>>(v) : nullptr;
    return a ? a->get() : nullptr;
}

CBIBundleArray* CBIBundle::GetArray(std::string_view name) {
    return const_cast<CBIBundleArray*>(std::as_const(*this).GetArray(name));
}

bool CBIBundle::Remove(std::string_view name) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->name == name) {
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

bool CBIBundle::Has(std::string_view name) const { return Find(name) != nullptr; }

bool CBIBundle::Serialize(CBIBuffer& out) const {
    CBIPack pack;
    pack.PutBuf(kMagic, sizeof kMagic);
    pack.PutU8(kVersion);
    // On failure the half-written pack is dropped and the caller's buffer stays as it was.
    if (!CBIBundleCodec::Write(*this, pack, 0)) return false;
    out = pack.Detach();
    return true;
}

bool CBIBundle::Load(const uint8_t* data, size_t len) {
    // The old tree goes before the bytes are read, so data must not point into a buffer this tree
    // owns.
    Clear();
    CBIPack in(data, len);
    CBIBuffer magic;
    uint8_t version = 0;
    // The tests run left to right, so entries are parsed only behind a correct header, and
    // left-over bytes fail an otherwise good tree.
    const bool ok = in.GetBuf(sizeof kMagic, magic) && magic == CBIBuffer(kMagic, sizeof kMagic) &&
                    in.GetU8(version) && version == kVersion && CBIBundleCodec::Read(*this, in, 0) &&
                    in.Remaining() == 0;
    if (!ok) {
        Clear();
        vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                 "damaged bundle of %zu bytes (at offset %zu), loaded as empty", len, in.Offset());
    }
    return ok;
}

CBIBundleArray::CBIBundleArray() = default;
CBIBundleArray::~CBIBundleArray() = default;
CBIBundleArray::CBIBundleArray(CBIBundleArray&&) noexcept = default;
CBIBundleArray& CBIBundleArray::operator=(CBIBundleArray&&) noexcept = default;

CBIBundle* CBIBundleArray::At(size_t index) {
    return index < m_sections.size() ? m_sections[index].get() : nullptr;
}

const CBIBundle* CBIBundleArray::At(size_t index) const {
    return index < m_sections.size() ? m_sections[index].get() : nullptr;
}

CBIBundle* CBIBundleArray::Add() { return Add(nullptr); }

CBIBundle* CBIBundleArray::Add(std::unique_ptr<CBIBundle> section) {
    if (!section) section = std::make_unique<CBIBundle>();
    // Growing the vector moves only the owning pointers, so sections handed out earlier stay where
    // they are.
    return m_sections.emplace_back(std::move(section)).get();
}

std::unique_ptr<CBIBundle> bi_create_bundler() { return std::make_unique<CBIBundle>(); }

std::unique_ptr<CBIBundleArray> bi_create_array() { return std::make_unique<CBIBundleArray>(); }
