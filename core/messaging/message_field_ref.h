// Value-type accessors over a MessageFieldStore: a reader whose `operator[]` gives a field view, and a
// writer whose `Attach` gives a field writer. Over a null store every read gives 0, empty or null and
// every write does nothing. Same threading as the store: one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "core/messaging/message_field_store.h"

class MessageFieldRef {
public:
    // A read view of one field.
    class Field {
    public:
        Field(MessageFieldStore* store, uint32_t field) : m_pStore(store), m_dwField(field) {}
        bool IsPresent() const;
        // The entry's type code, fixed 32-bit fields reported as int32.
        uint32_t Type() const;
        uint32_t GetUInt32() const;
        uint64_t GetUInt64() const;
        std::string GetBytes() const;
        MessageFieldRef GetMessage() const;
        uint32_t Count() const;
        // The index-th parsed nested message; call Count first (see MessageFieldStore::GetMessageAt).
        MessageFieldRef At(uint32_t index) const;

    private:
        MessageFieldStore* m_pStore;
        uint32_t m_dwField;
    };

    // A writer of one field: each assignment appends a value.
    class FieldWriter {
    public:
        FieldWriter(MessageFieldStore* store, uint32_t field) : m_pStore(store), m_dwField(field) {}
        FieldWriter& operator=(int32_t value);
        FieldWriter& operator=(uint32_t value);
        FieldWriter& operator=(uint64_t value);
        FieldWriter& operator=(const std::string& value);
        MessageFieldRef AddMessage();

    private:
        MessageFieldStore* m_pStore;
        uint32_t m_dwField;
    };

    MessageFieldRef() = default;
    explicit MessageFieldRef(MessageFieldStore* store) : m_pStore(store) {}

    // Points this ref (as a writer) at `store`.
    MessageFieldRef& Bind(MessageFieldStore* store) {
        m_pStore = store;
        return *this;
    }
    Field operator[](uint32_t field) const { return Field(m_pStore, field); }
    FieldWriter Attach(uint32_t field) const { return FieldWriter(m_pStore, field); }
    bool IsNull() const { return m_pStore == nullptr; }
    MessageFieldStore* GetStore() const { return m_pStore; }

private:
    MessageFieldStore* m_pStore = nullptr;
};
