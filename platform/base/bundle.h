// The bundle: a tree of named values (64-bit integers, byte buffers, nested sections and arrays
// of sections) that serialises to bytes and loads back; the info storage keeps its databases in
// it. Names are unique within a section and keep the order they were first set in. Sections and
// arrays are owned by the tree; pointers handed out stay valid until that value is replaced or
// removed, or the tree is loaded, cleared or destroyed. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/buffer.h"

class CBIBundleArray;

class CBIBundle {
public:
    // Load refuses trees nested deeper than this (sections and arrays both count); Serialize too.
    static constexpr int kMaxDepth = 64;

    CBIBundle();
    ~CBIBundle();
    CBIBundle(CBIBundle&&) noexcept;
    CBIBundle& operator=(CBIBundle&&) noexcept;

    // Every setter replaces whatever value the name held, of any kind, at its place.
    void SetInt(std::string_view name, uint64_t value);
    void SetBuf(std::string_view name, const CBIBuffer& value);
    void SetBuf(std::string_view name, const void* data, size_t len);
    void SetString(std::string_view name, std::string_view value);
    // A new empty section under `name`.
    CBIBundle* AddSection(std::string_view name);
    // Stores `array` (null: a new empty one) under `name`.
    CBIBundleArray* SetArray(std::string_view name, std::unique_ptr<CBIBundleArray> array);

    // Getters fail (false or null, output untouched) when the name is absent or holds another kind.
    bool GetInt(std::string_view name, uint64_t* value) const;
    bool GetInt(std::string_view name, int64_t* value) const;
    // Also fails when the stored value does not fit in 32 bits.
    bool GetInt(std::string_view name, uint32_t* value) const;
    bool GetBuf(std::string_view name, CBIBuffer* value) const;
    bool GetString(std::string_view name, std::string* value) const;
    CBIBundle* GetSection(std::string_view name);
    const CBIBundle* GetSection(std::string_view name) const;
    CBIBundleArray* GetArray(std::string_view name);
    const CBIBundleArray* GetArray(std::string_view name) const;

    bool Remove(std::string_view name);
    bool Has(std::string_view name) const;
    bool IsEmpty() const { return m_entries.empty(); }
    void Clear() { m_entries.clear(); }

    // Replaces `out` with the tree's bytes; false (with a log line) when the tree is too deep or
    // a name or buffer too long for the format.
    bool Serialize(CBIBuffer& out) const;
    // Replaces the tree with the one in the bytes. Damaged, truncated or trailing bytes leave the
    // tree empty and give false with a log line.
    bool Load(const uint8_t* data, size_t len);
    bool Load(const CBIBuffer& bytes) { return Load(bytes.GetBuffer(), bytes.GetSize()); }

private:
    friend class CBIBundleCodec;

    using Value =
        std::variant<uint64_t, CBIBuffer, std::unique_ptr<CBIBundle>, std::unique_ptr<CBIBundleArray>>;
    struct Entry {
        std::string name;
        Value value;
    };

    Value* Find(std::string_view name);
    const Value* Find(std::string_view name) const;
    Value& Put(std::string_view name, Value value);

    std::vector<Entry> m_entries;
};

// An ordered list of sections.
class CBIBundleArray {
public:
    CBIBundleArray();
    ~CBIBundleArray();
    CBIBundleArray(CBIBundleArray&&) noexcept;
    CBIBundleArray& operator=(CBIBundleArray&&) noexcept;

    size_t Count() const { return m_sections.size(); }
    // Null past the end.
    CBIBundle* At(size_t index);
    const CBIBundle* At(size_t index) const;
    // Appends a new empty section, or `section` (null: a new empty one).
    CBIBundle* Add();
    CBIBundle* Add(std::unique_ptr<CBIBundle> section);

private:
    friend class CBIBundleCodec;

    std::vector<std::unique_ptr<CBIBundle>> m_sections;
};

// A new empty tree and a new empty array, under the names their callers know them by.
std::unique_ptr<CBIBundle> bi_create_bundler();
std::unique_ptr<CBIBundleArray> bi_create_array();
