// A schema-less protobuf message: a tree of fields keyed by field number, filled by typed setters,
// read by typed getters, and serialised to and parsed from wire data without generated classes.
// A store has no lock: a store and the stores nested in it are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MessageFieldStore {
public:
    // How an entry is written. Setters create kTypeInt32, kTypeUInt32, kTypeUInt64, kTypeBytes and
    // kTypeMessage. An entry made by parsing keeps kTypeNone and is not written back: a parsed store
    // serialises to nothing.
    enum TypeCode : uint32_t {
        kTypeNone = 0,
        kTypeBool = 1,
        kTypeInt32 = 2,
        kTypeUInt32 = 3,
        kTypeInt64 = 4,
        kTypeUInt64 = 5,
        kTypeFloat = 6,
        kTypeFixed64 = 7,
        kTypeBytes = 8,
        kTypeMessage = 9,
        kTypeFixed32 = 10,
    };

    // The constructor and destructor run Construct and Destroy.
    MessageFieldStore();
    ~MessageFieldStore();
    // Makes this an empty store without has-bits, freeing what it held.
    void Construct();
    // Frees every field, byte string and nested store (built and parsed), recursively.
    void Destroy();
    MessageFieldStore(const MessageFieldStore&) = delete;
    MessageFieldStore& operator=(const MessageFieldStore&) = delete;

    // Each setter appends one value (a field set twice is repeated) and sets the entry's type code.
    // Field numbers 0 and 2^29 and above have no wire form: such entries are kept but not written.
    void SetInt32(uint32_t field, int32_t value);
    void SetUInt32(uint32_t field, uint32_t value);
    void SetUInt64(uint32_t field, uint64_t value);
    void SetBytes(uint32_t field, const std::string& value);
    void SetBytes(uint32_t field, const uint8_t* data, uint32_t length);
    // Appends an empty nested store owned by this one; fill it through the returned pointer.
    MessageFieldStore* AddMessage(uint32_t field);

    // Below field 64 whether the field was ever set or parsed; from 64 on whether it has an entry.
    bool Has(uint32_t field) const;
    // The entry's type code; kTypeNone when absent or parsed.
    uint32_t GetType(uint32_t field) const;
    // Integer values (varints and fixed fields alike); 0 when absent or out of range.
    uint32_t GetUInt32(uint32_t field) const;
    uint64_t GetUInt64(uint32_t field) const;
    uint64_t GetUInt64At(uint32_t field, uint32_t index) const {
        const Field* entry = Find(field);
        return entry && index < entry->nInts ? entry->IntAt(index) : 0;
    }
    uint32_t GetIntCount(uint32_t field) const;
    // The first byte string; a shared empty string when there is none.
    const std::string& GetBytes(uint32_t field) const;

    // Nested messages of a parsed store, read from the field's byte strings. The first call of
    // GetMessage or GetMessageCount parses every byte string not parsed yet into a cached store
    // (an empty byte string gives an empty store). The cache lists, in order, only the byte strings
    // that parsed: GetMessageCount is their number and GetMessageAt(i) the i-th of them. GetMessage
    // is the store of the first byte string, null when that one did not parse. Built stores
    // (AddMessage) are not reachable here. The stores live as long as this one.
    MessageFieldStore* GetMessage(uint32_t field);
    uint32_t GetMessageCount(uint32_t field);
    // Does not parse: null until GetMessage or GetMessageCount filled the cache.
    MessageFieldStore* GetMessageAt(uint32_t field, uint32_t index) const;

    // The number of bytes SerializeToString writes, without the length prefix.
    uint32_t ByteSize() const;

    // Appends the fields of wire data. False for no data, a group, wire types 6 and 7 or a
    // truncated field; what was read before stays. A zero tag or an end-group tag ends the message.
    bool ParseFromArray(const uint8_t* data, uint32_t length);
    // Replaces `out` with the serialisation, after a big-endian u32 of its size plus 4 when
    // `withLengthPrefix`. False, `out` unchanged, when there is nothing to write.
    bool SerializeToString(std::string* out, bool withLengthPrefix) const;

private:
    // What a field holds beyond its first integer and byte string: further values, nested stores.
    struct FieldExtra {
        std::vector<uint64_t> vecMoreInts;
        std::vector<std::string> vecMoreBytes;
        std::vector<std::unique_ptr<MessageFieldStore>> vecBuilt;
        std::vector<std::unique_ptr<MessageFieldStore>> vecParsed;
        // How many of the byte strings the cache has seen, and whether the first of them parsed.
        uint32_t nBytesCached = 0;
        bool bFirstParsed = false;
    };
    // One field's values, in setting or parsing order. Most fields hold one plain value, so that
    // lives inline and the rest only once needed: a field stays small to make, move and free.
    struct Field {
        uint32_t dwField = 0;
        uint32_t dwType = kTypeNone;
        uint32_t nInts = 0;
        uint32_t nBytes = 0;
        uint64_t ddwFirstInt = 0;
        std::string strFirstBytes;
        std::unique_ptr<FieldExtra> pExtra;

        FieldExtra& Extra() {
            if (!pExtra) pExtra = std::make_unique<FieldExtra>();
            return *pExtra;
        }
        // Inline: a long repeated field is set and parsed value by value.
        void AddInt(uint64_t value) {
            if (nInts++ == 0) {
                ddwFirstInt = value;
            } else if (pExtra && pExtra->vecMoreInts.size() < pExtra->vecMoreInts.capacity()) {
                pExtra->vecMoreInts.push_back(value);
            } else {
                AddMoreInt(value);
            }
        }
        void AddMoreInt(uint64_t value);  // AddInt when the list has no room or does not exist
        uint64_t IntAt(uint32_t index) const {
            return index == 0 ? ddwFirstInt : pExtra->vecMoreInts[index - 1];
        }
        void AddBytes(std::string&& bytes);
        // Makes room for a run of `values` more integers, or byte strings when `bytes`.
        void ReserveRun(size_t values, bool bytes);
        const std::string& BytesAt(uint32_t index) const {
            return index == 0 ? strFirstBytes : pExtra->vecMoreBytes[index - 1];
        }
    };

    // The helpers that run for every value are declared inline: the library is built
    // position-independent, and there the compiler inlines no other function it exports.
    inline Field& SetEntry(uint32_t field, uint32_t type);  // defined with its only users
    Field& FindOrAdd(uint32_t field) {
        // Fields are mostly set and parsed in ascending order, repeated ones in a run: then this
        // finds the last or appends.
        if (!m_vecFields.empty() && m_vecFields.back().dwField == field) return m_vecFields.back();
        return AddField(field);
    }
    Field& AddField(uint32_t field);  // FindOrAdd when the field is not the last one
    void MarkHas(uint32_t field) {
        if (field < 64) ddwHasBits |= uint64_t{1} << field;
    }
    // Inline, as are the reads of integers: a long repeated field is read value by value.
    const Field* Find(uint32_t field) const {
        // Most messages number their fields 1, 2, 3, ...: then the field sits at its number's place.
        if (field - 1 < m_vecFields.size() && m_vecFields[field - 1].dwField == field)
            return &m_vecFields[field - 1];
        return FindSorted(field);
    }
    const Field* FindSorted(uint32_t field) const;  // Find by a binary search
    Field* Find(uint32_t field);
    static void FillCache(Field& entry);
    // Computes and keeps the size of this store and of every built store in it, for WriteTo.
    size_t ComputeSize() const;
    // Writes the fields at `target`, which has room for the size ComputeSize kept; returns the end.
    uint8_t* WriteTo(uint8_t* target) const;

    std::vector<Field> m_vecFields;  // ascending field numbers
    mutable size_t m_nSize = 0;      // as ComputeSize last found it
    uint64_t ddwHasBits = 0;         // bit n: field n (n < 64) was set or parsed
};
