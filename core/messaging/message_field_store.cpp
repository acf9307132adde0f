#include "core/messaging/message_field_store.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <climits>
#include <utility>

#include "platform/base/log.h"

namespace {

using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;
using WireFormat = google::protobuf::internal::WireFormatLite;

constexpr const char* kTag = "smartdevice.msg_field_store";
// Set explicitly: the runtime's own defaults have changed between releases.
constexpr int kTotalBytesLimit = 64 << 20;
constexpr int kRecursionLimit = 100;
constexpr uint32_t kMaxFieldNumber = (1u << 29) - 1;
constexpr size_t kInitialFields = 8;
// A parse counts at most this many runs of one field number ahead.
constexpr size_t kMaxCountedRuns = 32;
// A field's second value makes room for this many more, and a full list grows fourfold: a field set
// value by value is mostly a long list.
constexpr size_t kInitialRepeats = 4;
constexpr size_t kRepeatGrowth = 4;

bool HasWireForm(uint32_t field) { return field != 0 && field <= kMaxFieldNumber; }

uint32_t Tag(uint32_t field, WireFormat::WireType wireType) {
    return WireFormat::MakeTag(static_cast<int>(field), wireType);
}

int32_t LowInt32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Makes room in `more` for `count` more values, growing it by a factor so that a list filled value
// by value moves its values a few times only.
template <typename T>
void MakeRoom(std::vector<T>& more, size_t count) {
    if (more.capacity() - more.size() >= count) return;
    more.reserve(std::max({kInitialRepeats, more.size() + count, kRepeatGrowth * more.capacity()}));
}

template <typename T>
void AddRepeat(std::vector<T>& more, T&& value) {
    if (more.size() == more.capacity()) MakeRoom(more, 1);
    more.push_back(std::move(value));
}

// Reads a varint at `p`, no further than `end`; null when it does not end there.
const uint8_t* SkipVarint(const uint8_t* p, const uint8_t* end, uint64_t* value) {
    uint64_t v = 0;
    for (int shift = 0; p < end && shift < 64; shift += 7) {
        const uint8_t b = *p++;
        v |= uint64_t{b & 0x7Fu} << shift;
        if (!(b & 0x80)) {
            *value = v;
            return p;
        }
    }
    return nullptr;
}

// Reads a varint as the stream does (at most ten bytes), but in line: the stream's own read calls
// out of line for each varint of two bytes or more, tags of fields from 16 on among them.
[[gnu::always_inline]] inline bool ReadVarint(CodedInputStream& in, uint64_t* value) {
    const void* at = nullptr;
    int available = 0;
    in.GetDirectBufferPointerInline(&at, &available);
    if (available < 10) return in.ReadVarint64(value);  // near the end, where each byte is checked
    const uint8_t* p = static_cast<const uint8_t*>(at);
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
        v |= uint64_t{p[i] & 0x7Fu} << (7 * i);
        if (!(p[i] & 0x80)) {
            *value = v;
            in.Skip(i + 1);
            return true;
        }
    }
    return false;
}

bool Truncated(uint32_t field, int offset) {
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "ParseFromArray: field %u truncated at offset %d", field, offset);
    return false;
}

// The runs of one field number that wire data starts with: a parse adds one field for each when
// they come in order, and a run of several values is a repeated field, so the store can make room
// for all of them at once.
struct FieldRuns {
    size_t count = 0;
    uint32_t values[kMaxCountedRuns];  // of each of the first `count` runs, set as each starts
};

// A new run starts where the field number changes; the first starts at a field number other than 0.
bool StartsRun(uint32_t field, uint32_t last) { return field != last; }

// Counts the runs of `data`, at most kMaxCountedRuns of them. Stops at the first thing it cannot
// skip; the parse itself judges the data.
FieldRuns CountFieldRuns(const uint8_t* p, const uint8_t* end) {
    FieldRuns runs;
    uint32_t last = 0;
    uint64_t tag = 0;
    while (p < end && (p = SkipVarint(p, end, &tag)) != nullptr) {
        const uint32_t field = static_cast<uint32_t>(tag) >> 3;  // as the parse reads a tag
        if (StartsRun(field, last)) {
            if (runs.count == kMaxCountedRuns) break;
            runs.values[runs.count++] = 0;
            last = field;
        }
        if (runs.count != 0) ++runs.values[runs.count - 1];
        uint64_t size = 0;
        switch (tag & 7) {
            case WireFormat::WIRETYPE_VARINT:
                p = SkipVarint(p, end, &size);
                break;
            case WireFormat::WIRETYPE_FIXED64:
                p = end - p < 8 ? nullptr : p + 8;
                break;
            case WireFormat::WIRETYPE_FIXED32:
                p = end - p < 4 ? nullptr : p + 4;
                break;
            case WireFormat::WIRETYPE_LENGTH_DELIMITED:
                p = SkipVarint(p, end, &size);
                p = p && size <= static_cast<uint64_t>(end - p) ? p + size : nullptr;
                break;
            default:
                return runs;
        }
        if (!p) break;
    }
    return runs;
}

// Calls `fn` with each integer value of a field, in order.
template <typename FieldT, typename Fn>
void ForEachInt(const FieldT& entry, Fn&& fn) {
    if (entry.nInts == 0) return;
    fn(entry.ddwFirstInt);
    if (entry.pExtra) {
        for (uint64_t value : entry.pExtra->vecMoreInts) fn(value);
    }
}

}  // namespace

MessageFieldStore::MessageFieldStore() { Construct(); }
MessageFieldStore::~MessageFieldStore() { Destroy(); }

void MessageFieldStore::Construct() {
    Destroy();
    ddwHasBits = 0;
}

void MessageFieldStore::Destroy() { m_vecFields.clear(); }

void MessageFieldStore::Field::AddMoreInt(uint64_t value) {
    AddRepeat(Extra().vecMoreInts, std::move(value));
}

void MessageFieldStore::Field::AddBytes(std::string&& bytes) {
    if (nBytes++ == 0) {
        strFirstBytes = std::move(bytes);
    } else {
        AddRepeat(Extra().vecMoreBytes, std::move(bytes));
    }
}

void MessageFieldStore::Field::ReserveRun(size_t values, bool bytes) {
    // The first value of the field lives inline; the list holds the others.
    const size_t held = bytes ? nBytes : nInts;
    const size_t more = held == 0 ? values - 1 : values;
    if (more == 0) return;
    if (bytes) {
        MakeRoom(Extra().vecMoreBytes, more);
    } else {
        MakeRoom(Extra().vecMoreInts, more);
    }
}

MessageFieldStore::Field& MessageFieldStore::AddField(uint32_t field) {
    if (m_vecFields.empty() || m_vecFields.back().dwField < field) {
        // Growing one by one would move every field again and again: few messages have fewer than
        // kInitialFields, and one that has more is likely to have many more.
        if (m_vecFields.size() == m_vecFields.capacity())
            m_vecFields.reserve(std::max(kInitialFields, 4 * m_vecFields.capacity()));
        m_vecFields.emplace_back().dwField = field;
        return m_vecFields.back();
    }
    auto it = std::lower_bound(m_vecFields.begin(), m_vecFields.end(), field,
                               [](const Field& f, uint32_t n) { return f.dwField < n; });
    if (it == m_vecFields.end() || it->dwField != field) {
        it = m_vecFields.emplace(it);
        it->dwField = field;
    }
    return *it;
}

inline MessageFieldStore::Field& MessageFieldStore::SetEntry(uint32_t field, uint32_t type) {
    if (!HasWireForm(field)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "field %u has no wire form and will not be serialised",
                 field);
    }
    Field& entry = FindOrAdd(field);
    entry.dwType = type;
    MarkHas(field);
    return entry;
}

void MessageFieldStore::SetInt32(uint32_t field, int32_t value) {
    SetEntry(field, kTypeInt32).AddInt(static_cast<uint64_t>(int64_t{value}));
}

void MessageFieldStore::SetUInt32(uint32_t field, uint32_t value) {
    SetEntry(field, kTypeUInt32).AddInt(value);
}

void MessageFieldStore::SetUInt64(uint32_t field, uint64_t value) {
    SetEntry(field, kTypeUInt64).AddInt(value);
}

void MessageFieldStore::SetBytes(uint32_t field, const std::string& value) {
    SetEntry(field, kTypeBytes).AddBytes(std::string(value));
}

void MessageFieldStore::SetBytes(uint32_t field, const uint8_t* data, uint32_t length) {
    SetEntry(field, kTypeBytes)
        .AddBytes(data ? std::string(reinterpret_cast<const char*>(data), length) : std::string());
}

MessageFieldStore* MessageFieldStore::AddMessage(uint32_t field) {
    auto& built = SetEntry(field, kTypeMessage).Extra().vecBuilt;
    AddRepeat(built, std::make_unique<MessageFieldStore>());
    return built.back().get();
}

const MessageFieldStore::Field* MessageFieldStore::FindSorted(uint32_t field) const {
    auto it = std::lower_bound(m_vecFields.begin(), m_vecFields.end(), field,
                               [](const Field& f, uint32_t n) { return f.dwField < n; });
    return it == m_vecFields.end() || it->dwField != field ? nullptr : &*it;
}

MessageFieldStore::Field* MessageFieldStore::Find(uint32_t field) {
    return const_cast<Field*>(std::as_const(*this).Find(field));
}

bool MessageFieldStore::Has(uint32_t field) const {
    if (field < 64) return (ddwHasBits >> field) & 1;
    return Find(field) != nullptr;
}

uint32_t MessageFieldStore::GetType(uint32_t field) const {
    const Field* entry = Find(field);
    return entry ? entry->dwType : kTypeNone;
}

uint32_t MessageFieldStore::GetUInt32(uint32_t field) const {
    return static_cast<uint32_t>(GetUInt64At(field, 0));
}

uint64_t MessageFieldStore::GetUInt64(uint32_t field) const { return GetUInt64At(field, 0); }

uint32_t MessageFieldStore::GetIntCount(uint32_t field) const {
    const Field* entry = Find(field);
    return entry ? entry->nInts : 0;
}

const std::string& MessageFieldStore::GetBytes(uint32_t field) const {
    static const std::string kEmpty;
    const Field* entry = Find(field);
    return entry && entry->nBytes != 0 ? entry->strFirstBytes : kEmpty;
}

void MessageFieldStore::FillCache(Field& entry) {
    FieldExtra& extra = entry.Extra();
    extra.vecParsed.reserve(extra.vecParsed.size() + (entry.nBytes - extra.nBytesCached));
    for (; extra.nBytesCached < entry.nBytes; ++extra.nBytesCached) {
        const std::string& bytes = entry.BytesAt(extra.nBytesCached);
        auto nested = std::make_unique<MessageFieldStore>();
        // A zero-length nested message is a present, empty one; ParseFromArray refuses no data.
        if (!bytes.empty() && !nested->ParseFromArray(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                      static_cast<uint32_t>(bytes.size()))) {
            continue;
        }
        if (extra.nBytesCached == 0) extra.bFirstParsed = true;
        extra.vecParsed.push_back(std::move(nested));
    }
}

MessageFieldStore* MessageFieldStore::GetMessage(uint32_t field) {
    Field* entry = Find(field);
    if (!entry || entry->nBytes == 0) return nullptr;
    FillCache(*entry);
    return entry->pExtra->bFirstParsed ? entry->pExtra->vecParsed.front().get() : nullptr;
}

uint32_t MessageFieldStore::GetMessageCount(uint32_t field) {
    Field* entry = Find(field);
    if (!entry || entry->nBytes == 0) return 0;  // nested stores are parsed from byte strings only
    FillCache(*entry);
    return static_cast<uint32_t>(entry->pExtra->vecParsed.size());
}

MessageFieldStore* MessageFieldStore::GetMessageAt(uint32_t field, uint32_t index) const {
    const Field* entry = Find(field);
    if (!entry || !entry->pExtra) return nullptr;
    const auto& parsed = entry->pExtra->vecParsed;
    return index < parsed.size() ? parsed[index].get() : nullptr;
}

size_t MessageFieldStore::ComputeSize() const {
    size_t total = 0;
    for (const Field& entry : m_vecFields) {
        const uint32_t field = entry.dwField;
        if (!HasWireForm(field)) continue;
        // The type is the field's, so it is looked at once, not for each of a long list's values.
        size_t count = entry.nInts;  // values written, each after a tag
        size_t values = 0;           // their bytes after the tags
        switch (entry.dwType) {
            case kTypeBool:
                values = count;
                break;
            case kTypeInt32:
                ForEachInt(entry, [&values](uint64_t v) {
                    values += CodedOutputStream::VarintSize32SignExtended(LowInt32(v));
                });
                break;
            case kTypeUInt32:
                ForEachInt(entry, [&values](uint64_t v) {
                    values += CodedOutputStream::VarintSize32(static_cast<uint32_t>(v));
                });
                break;
            case kTypeInt64:
            case kTypeUInt64:
                ForEachInt(entry, [&values](uint64_t v) { values += CodedOutputStream::VarintSize64(v); });
                break;
            case kTypeFloat:
            case kTypeFixed32:
                values = 4 * count;
                break;
            case kTypeFixed64:
                values = 8 * count;
                break;
            case kTypeBytes:
                count = entry.nBytes;
                for (uint32_t i = 0; i < entry.nBytes; ++i) {
                    const size_t size = entry.BytesAt(i).size();
                    values += CodedOutputStream::VarintSize64(size) + size;
                }
                break;
            case kTypeMessage:
                count = entry.pExtra ? entry.pExtra->vecBuilt.size() : 0;
                for (size_t i = 0; i < count; ++i) {
                    const size_t size = entry.pExtra->vecBuilt[i]->ComputeSize();
                    values += CodedOutputStream::VarintSize64(size) + size;
                }
                break;
            default:
                count = 0;
                break;
        }
        total += count * CodedOutputStream::VarintSize32(field << 3) + values;
    }
    m_nSize = total;
    return total;
}

uint32_t MessageFieldStore::ByteSize() const {
    const size_t size = ComputeSize();
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

uint8_t* MessageFieldStore::WriteTo(uint8_t* target) const {
    using Out = CodedOutputStream;
    for (const Field& entry : m_vecFields) {
        const uint32_t field = entry.dwField;
        if (!HasWireForm(field)) continue;
        const uint32_t varintTag = Tag(field, WireFormat::WIRETYPE_VARINT);
        const uint32_t fixed32Tag = Tag(field, WireFormat::WIRETYPE_FIXED32);
        // Sizes fit 32 bits here: SerializeToString refuses anything larger.
        const uint32_t lengthTag = Tag(field, WireFormat::WIRETYPE_LENGTH_DELIMITED);
        switch (entry.dwType) {
            case kTypeBool:
                ForEachInt(entry, [&](uint64_t v) {
                    target =
                        Out::WriteVarint32ToArray(v != 0 ? 1 : 0, Out::WriteTagToArray(varintTag, target));
                });
                break;
            case kTypeInt32:
                ForEachInt(entry, [&](uint64_t v) {
                    target = Out::WriteVarint32SignExtendedToArray(LowInt32(v),
                                                                   Out::WriteTagToArray(varintTag, target));
                });
                break;
            case kTypeUInt32:
                ForEachInt(entry, [&](uint64_t v) {
                    target = Out::WriteVarint32ToArray(static_cast<uint32_t>(v),
                                                       Out::WriteTagToArray(varintTag, target));
                });
                break;
            case kTypeInt64:
            case kTypeUInt64:
                ForEachInt(entry, [&](uint64_t v) {
                    target = Out::WriteVarint64ToArray(v, Out::WriteTagToArray(varintTag, target));
                });
                break;
            case kTypeFloat:
                ForEachInt(entry, [&](uint64_t v) {
                    target = Out::WriteLittleEndian32ToArray(std::bit_cast<uint32_t>(static_cast<float>(v)),
                                                             Out::WriteTagToArray(fixed32Tag, target));
                });
                break;
            case kTypeFixed64:
                ForEachInt(entry, [&](uint64_t v) {
                    target = Out::WriteLittleEndian64ToArray(
                        v, Out::WriteTagToArray(Tag(field, WireFormat::WIRETYPE_FIXED64), target));
                });
                break;
            case kTypeFixed32:
                ForEachInt(entry, [&](uint64_t v) {
                    target = Out::WriteLittleEndian32ToArray(static_cast<uint32_t>(v),
                                                             Out::WriteTagToArray(fixed32Tag, target));
                });
                break;
            case kTypeBytes:
                for (uint32_t i = 0; i < entry.nBytes; ++i) {
                    const std::string& bytes = entry.BytesAt(i);
                    target = Out::WriteVarint32ToArray(static_cast<uint32_t>(bytes.size()),
                                                       Out::WriteTagToArray(lengthTag, target));
                    target = Out::WriteStringToArray(bytes, target);
                }
                break;
            case kTypeMessage:
                if (!entry.pExtra) break;
                for (const auto& nested : entry.pExtra->vecBuilt) {
                    // The size kept by ComputeSize.
                    target = Out::WriteVarint32ToArray(static_cast<uint32_t>(nested->m_nSize),
                                                       Out::WriteTagToArray(lengthTag, target));
                    target = nested->WriteTo(target);
                }
                break;
            default:
                break;
        }
    }
    return target;
}

bool MessageFieldStore::SerializeToString(std::string* out, bool withLengthPrefix) const {
    if (!out || m_vecFields.empty()) return false;
    const size_t size = ComputeSize();
    if (size == 0) return false;
    const size_t prefix = withLengthPrefix ? 4 : 0;
    if (size > static_cast<size_t>(INT_MAX) - prefix) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SerializeToString: %zu bytes is too large", size);
        return false;
    }
    out->assign(size + prefix, '\0');
    if (withLengthPrefix) {
        const uint32_t total = static_cast<uint32_t>(size + prefix);
        for (int i = 0; i < 4; ++i) (*out)[i] = static_cast<char>(total >> (24 - 8 * i));
    }
    [[maybe_unused]] const uint8_t* end = WriteTo(reinterpret_cast<uint8_t*>(out->data() + prefix));
    assert(end == reinterpret_cast<const uint8_t*>(out->data() + out->size()));  // sized by ComputeSize
    return true;
}

bool MessageFieldStore::ParseFromArray(const uint8_t* data, uint32_t length) {
    if (!data || length == 0) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "ParseFromArray: no data");
        return false;
    }
    if (length > static_cast<uint32_t>(INT_MAX)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "ParseFromArray: %u bytes is too large", length);
        return false;
    }
    const FieldRuns runs = CountFieldRuns(data, data + length);
    if (m_vecFields.capacity() == 0) m_vecFields.reserve(runs.count);
    // Bounded by the buffer itself: a claimed length past its end fails before anything is reserved.
    CodedInputStream in(data, static_cast<int>(length));
    in.SetTotalBytesLimit(kTotalBytesLimit);
    in.SetRecursionLimit(kRecursionLimit);

    // Read the tag as a plain varint so that a malformed one fails rather than reading as zero.
    uint64_t tagValue = 0;
    uint32_t tag = 0;
    std::string bytes;  // reused: each length-delimited value replaces it whole
    // The field of the run being read: the values of a repeated field come one after the other,
    // and are added to it without looking it up again.
    Field* entry = nullptr;
    uint32_t last = 0;
    size_t run = 0;
    while (static_cast<uint32_t>(in.CurrentPosition()) < length) {
        const int offset = in.CurrentPosition();
        if (!ReadVarint(in, &tagValue)) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "ParseFromArray: bad tag at offset %d", offset);
            return false;
        }
        tag = static_cast<uint32_t>(tagValue);  // as a 32-bit read keeps it
        const auto wireType = WireFormat::GetTagWireType(tag);
        if (tag == 0 || wireType == WireFormat::WIRETYPE_END_GROUP) return true;
        const uint32_t field = static_cast<uint32_t>(WireFormat::GetTagFieldNumber(tag));

        uint64_t integer = 0;
        bool read = false;
        switch (wireType) {
            case WireFormat::WIRETYPE_VARINT:
                read = ReadVarint(in, &integer);
                break;
            case WireFormat::WIRETYPE_FIXED64:
                read = in.ReadLittleEndian64(&integer);
                break;
            case WireFormat::WIRETYPE_FIXED32: {
                uint32_t fixed = 0;
                read = in.ReadLittleEndian32(&fixed);
                integer = fixed;
                break;
            }
            case WireFormat::WIRETYPE_LENGTH_DELIMITED: {
                uint32_t size = 0;
                const void* at = nullptr;
                int available = 0;
                read = in.ReadVarint32(&size);
                if (read && size == 0) {
                    bytes.clear();
                } else if (read) {
                    // Copied straight from the buffer: a string sized first would be zero-filled.
                    read = in.GetDirectBufferPointer(&at, &available) &&
                           size <= static_cast<uint32_t>(available);
                    if (read) {
                        bytes.assign(static_cast<const char*>(at), size);
                        in.Skip(static_cast<int>(size));
                    }
                }
                break;
            }
            default:
                vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                         "ParseFromArray: wire type %d of field %u at offset %d", static_cast<int>(wireType),
                         field, offset);
                return false;
        }
        if (!read) return Truncated(field, offset);
        const bool isBytes = wireType == WireFormat::WIRETYPE_LENGTH_DELIMITED;
        if (!entry || field != last) {
            // The pointer stays good while no other field is added, which only a new number does.
            entry = &FindOrAdd(field);
            MarkHas(field);
            if (StartsRun(field, last)) {
                if (run < runs.count && runs.values[run] > 1) entry->ReserveRun(runs.values[run], isBytes);
                ++run;
            }
            last = field;
        }
        if (isBytes) {
            entry->AddBytes(std::move(bytes));
            continue;
        }
        entry->AddInt(integer);
        if (wireType != WireFormat::WIRETYPE_VARINT) continue;
        // The rest of a run of varints, as a repeated integer field is written, read in a loop of
        // its own.
        for (int at = in.CurrentPosition(); in.ExpectTag(tag); at = in.CurrentPosition()) {
            if (!ReadVarint(in, &integer)) return Truncated(field, at);
            entry->AddInt(integer);
        }
    }
    return true;
}
