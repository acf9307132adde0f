/*
 * Forwards each read or write of one field to the store by number, wrapping nested stores in new
 * refs so that calls chain through a null one.
 */
#include "core/messaging/message_field_ref.h"

using Field = MessageFieldRef::Field;
using FieldWriter = MessageFieldRef::FieldWriter;

bool Field::IsPresent() const { return m_pStore && m_pStore->Has(m_dwField); }

uint32_t Field::Type() const {
    const uint32_t type = m_pStore ? m_pStore->GetType(m_dwField) : MessageFieldStore::kTypeNone;
    return type == MessageFieldStore::kTypeFixed32 ? MessageFieldStore::kTypeInt32 : type;
}

uint32_t Field::GetUInt32() const { return m_pStore ? m_pStore->GetUInt32(m_dwField) : 0; }

uint64_t Field::GetUInt64() const { return m_pStore ? m_pStore->GetUInt64(m_dwField) : 0; }

std::string Field::GetBytes() const { return m_pStore ? m_pStore->GetBytes(m_dwField) : std::string(); }

// Reads parsed byte strings, not messages built with AddMessage; the ref is null when the first
// string does not parse.
MessageFieldRef Field::GetMessage() const {
    return MessageFieldRef(m_pStore ? m_pStore->GetMessage(m_dwField) : nullptr);
}

uint32_t Field::Count() const { return m_pStore ? m_pStore->GetMessageCount(m_dwField) : 0; }

// The index skips strings that failed to parse: if the second of three fails, At(1) is the third.
MessageFieldRef Field::At(uint32_t index) const {
    return MessageFieldRef(m_pStore ? m_pStore->GetMessageAt(m_dwField, index) : nullptr);
}

// The operand's type picks the wire form: -1 takes ten varint bytes as int32_t, 0xFFFFFFFF five as
// uint32_t.
FieldWriter& FieldWriter::operator=(int32_t value) {
    if (m_pStore) m_pStore->SetInt32(m_dwField, value);
    return *this;
}

FieldWriter& FieldWriter::operator=(uint32_t value) {
    if (m_pStore) m_pStore->SetUInt32(m_dwField, value);
    return *this;
}

FieldWriter& FieldWriter::operator=(uint64_t value) {
    if (m_pStore) m_pStore->SetUInt64(m_dwField, value);
    return *this;
}

FieldWriter& FieldWriter::operator=(const std::string& value) {
    if (m_pStore) m_pStore->SetBytes(m_dwField, value);
    return *this;
}

MessageFieldRef FieldWriter::AddMessage() {
    return MessageFieldRef(m_pStore ? m_pStore->AddMessage(m_dwField) : nullptr);
}
