// The message field store: build, serialise, parse and read a 20-field message with nested and
// repeated fields, and a reading whose weight is one long repeated integer field. Peers: the
// protoc-generated lite classes of the same shapes and UnknownFieldSet.
#include <google/protobuf/unknown_field_set.h>

#include <cstdint>
#include <string>

#include "bench/bench_check.h"
#include "bench_message.pb.h"
#include "core/messaging/message_field_store.h"

namespace {

using google::protobuf::UnknownFieldSet;

// Builds the same two messages, a 20-field sample and a sensor reading, through three
// implementations and reads each back into one checksum. Every Build function returns serialised
// bytes, and its Read partner parses them and adds up values, byte lengths and element counts.
// Measure ties them together: it compares bytes and checksum with those of the generated classes,
// counts allocations, then runs the timed loop. The constants here feed all three sample builders,
// so a change to one reaches every side. A change to a message's shape must be made in all three
// builders and all three readers.
const std::string kB13(16, 'x'), kB14(32, 'y'), kB15 = "hello", kB16(64, 'z');
// The readers add the length of the first entry alone, so field 18 contributes 1 to the checksum.
const std::string kR18[] = {"a", "bb", "ccc"};
constexpr uint32_t kR17[] = {1, 2, 300, 70000};
constexpr int kItems = 3;

// The values cover different varint widths: 150 takes two bytes, 0xFFFFFFFF five, 1 << 40 six, and
// both -5 and UINT64_MAX ten. The checksum is unsigned 64-bit and wraps, so UINT64_MAX acts as -1
// in it, identically for each reader.
struct Scalars {
    uint32_t u1 = 150, u2 = 7, u3 = 0xFFFFFFFF;
    uint64_t u4 = 1ull << 40, u5 = 12345678901ull, u6 = 3;
    int32_t i7 = -5, i8 = 42;
    uint32_t u9 = 9;
    uint64_t u10 = UINT64_MAX;
    uint32_t u11 = 300;
    uint64_t u12 = 1ull << 20;
} const kV;

void FillInner(MessageFieldStore& m, uint32_t id, const char* name, uint64_t value) {
    m.SetUInt32(1, id);
    m.SetBytes(2, reinterpret_cast<const uint8_t*>(name),
               static_cast<uint32_t>(std::char_traits<char>::length(name)));
    m.SetUInt64(3, value);
}

std::string Serialised(const MessageFieldStore& s) {
    std::string out;
    s.SerializeToString(&out, false);
    return out;
}

bool Parse(MessageFieldStore& s, const std::string& bytes) {
    return s.ParseFromArray(reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()));
}

// The sum ReadNex and its peers make of an inner message: its id, name length and value.
uint64_t InnerSum(MessageFieldStore* m) {
    // A null message counts as 0, so a nested message that was lost shows up as a different
    // checksum. For field 19 the result is 1 + 5 + 99 = 105.
    return m ? m->GetUInt32(1) + m->GetBytes(2).size() + m->GetUInt64(3) : 0;
}
uint64_t InnerSum(const nexbench::Inner& m) { return m.id() + m.name().size() + m.value(); }
// UnknownFieldSet keeps a nested message as raw bytes, so this overload parses them a second time.
// Anything that is not a varint is read as length-delimited, which holds for the three fields
// InnerSet writes.
uint64_t InnerSum(const std::string& bytes) {
    UnknownFieldSet m;
    if (!m.ParseFromString(bytes)) return 0;
    uint64_t sum = 0;
    for (int k = 0; k < m.field_count(); ++k) {
        const auto& g = m.field(k);
        sum += g.type() == google::protobuf::UnknownField::TYPE_VARINT ? g.varint()
                                                                       : g.length_delimited().size();
    }
    return sum;
}

// The fields are set in ascending number, as in the other two builders. Repeated calls on fields
// 17 and 18 have to append: the reference holds four integers and three strings there, and Measure
// rejects any difference in the bytes.
std::string BuildNex() {
    MessageFieldStore s;
    s.SetUInt32(1, kV.u1);
    s.SetUInt32(2, kV.u2);
    s.SetUInt32(3, kV.u3);
    s.SetUInt64(4, kV.u4);
    s.SetUInt64(5, kV.u5);
    s.SetUInt64(6, kV.u6);
    s.SetInt32(7, kV.i7);
    s.SetInt32(8, kV.i8);
    s.SetUInt32(9, kV.u9);
    s.SetUInt64(10, kV.u10);
    s.SetUInt32(11, kV.u11);
    s.SetUInt64(12, kV.u12);
    s.SetBytes(13, kB13);
    s.SetBytes(14, kB14);
    s.SetBytes(15, kB15);
    s.SetBytes(16, kB16);
    for (uint32_t v : kR17) s.SetUInt32(17, v);
    for (const auto& b : kR18) s.SetBytes(18, b);
    FillInner(*s.AddMessage(19), 1, "inner", 99);
    for (int i = 0; i < kItems; ++i) FillInner(*s.AddMessage(20), i, "item", i * 1000ull);
    return Serialised(s);
}

uint64_t ReadNex(const std::string& bytes) {
    MessageFieldStore s;
    if (!Parse(s, bytes)) return 0;
    uint64_t sum = 0;
    // The signed fields 7 and 8 are read through the unsigned getter as well. The checksum matches
    // only if -5 comes back sign-extended to 64 bits, as ReadGenerated widens it.
    for (uint32_t f = 1; f <= 12; ++f) sum += s.GetUInt64(f);
    for (uint32_t f = 13; f <= 16; ++f) sum += s.GetBytes(f).size();
    for (uint32_t i = 0; i < s.GetIntCount(17); ++i) sum += s.GetUInt64At(17, i);
    sum += s.GetBytes(18).size();
    sum += InnerSum(s.GetMessage(19));
    const uint32_t n = s.GetMessageCount(20);
    for (uint32_t i = 0; i < n; ++i) sum += InnerSum(s.GetMessageAt(20, i));
    // The item count is part of the checksum. Past the twelve scalars the parts are 117 for fields
    // 13 to 16, 70303 for 17, 1 for 18, 105 for 19, 3015 for the items and 3 for their count.
    return sum + n;
}

void FillInner(nexbench::Inner& m, uint32_t id, const char* name, uint64_t value) {
    m.set_id(id);
    m.set_name(name);
    m.set_value(value);
}

std::string BuildGenerated() {
    nexbench::Sample s;
    s.set_u1(kV.u1);
    s.set_u2(kV.u2);
    s.set_u3(kV.u3);
    s.set_u4(kV.u4);
    s.set_u5(kV.u5);
    s.set_u6(kV.u6);
    s.set_i7(kV.i7);
    s.set_i8(kV.i8);
    s.set_u9(kV.u9);
    s.set_u10(kV.u10);
    s.set_u11(kV.u11);
    s.set_u12(kV.u12);
    s.set_b13(kB13);
    s.set_b14(kB14);
    s.set_b15(kB15);
    s.set_b16(kB16);
    for (uint32_t v : kR17) s.add_r17(v);
    for (const auto& b : kR18) s.add_r18(b);
    FillInner(*s.mutable_m19(), 1, "inner", 99);
    for (int i = 0; i < kItems; ++i) FillInner(*s.add_m20(), i, "item", i * 1000ull);
    return s.SerializeAsString();
}

uint64_t ReadGenerated(const std::string& bytes) {
    nexbench::Sample s;
    if (!s.ParseFromString(bytes)) return 0;
    // Widening the first operand keeps the sum from wrapping at 32 bits: 150 + 7 + 0xFFFFFFFF is
    // already 4294967452. The signed values pass through int64_t so that -5 becomes 2^64 - 5, the
    // value its varint carries.
    uint64_t sum = uint64_t{s.u1()} + s.u2() + s.u3() + s.u4() + s.u5() + s.u6() +
                   static_cast<uint64_t>(int64_t{s.i7()}) + static_cast<uint64_t>(int64_t{s.i8()}) + s.u9() +
                   s.u10() + s.u11() + s.u12();
    sum += s.b13().size() + s.b14().size() + s.b15().size() + s.b16().size();
    for (uint32_t v : s.r17()) sum += v;
    sum += s.r18(0).size();
    sum += InnerSum(s.m19());
    for (const auto& m : s.m20()) sum += InnerSum(m);
    return sum + s.m20_size();
}

// Zero values are written too, so item 0 has fields 1 and 3 on the wire. The byte comparison in
// Measure therefore needs the other two sides to write explicit zeros as well.
std::string InnerSet(uint32_t id, const std::string& name, uint64_t value) {
    UnknownFieldSet m;
    m.AddVarint(1, id);
    m.AddLengthDelimited(2, name);
    m.AddVarint(3, value);
    std::string out;
    m.SerializeToString(&out);
    return out;
}

std::string BuildUnknown() {
    // UnknownFieldSet serialises in the order of the Add calls, so these must stay in ascending
    // field number to match the reference bytes. Each value of field 17 gets its own tag, which
    // makes this the unpacked encoding.
    UnknownFieldSet s;
    s.AddVarint(1, kV.u1);
    s.AddVarint(2, kV.u2);
    s.AddVarint(3, kV.u3);
    s.AddVarint(4, kV.u4);
    s.AddVarint(5, kV.u5);
    s.AddVarint(6, kV.u6);
    s.AddVarint(7, static_cast<uint64_t>(int64_t{kV.i7}));
    s.AddVarint(8, static_cast<uint64_t>(int64_t{kV.i8}));
    s.AddVarint(9, kV.u9);
    s.AddVarint(10, kV.u10);
    s.AddVarint(11, kV.u11);
    s.AddVarint(12, kV.u12);
    s.AddLengthDelimited(13, kB13);
    s.AddLengthDelimited(14, kB14);
    s.AddLengthDelimited(15, kB15);
    s.AddLengthDelimited(16, kB16);
    for (uint32_t v : kR17) s.AddVarint(17, v);
    for (const auto& b : kR18) s.AddLengthDelimited(18, b);
    s.AddLengthDelimited(19, InnerSet(1, "inner", 99));
    for (int i = 0; i < kItems; ++i) s.AddLengthDelimited(20, InnerSet(i, "item", i * 1000ull));
    std::string out;
    s.SerializeToString(&out);
    return out;
}

uint64_t ReadUnknown(const std::string& bytes) {
    UnknownFieldSet s;
    if (!s.ParseFromString(bytes)) return 0;
    uint64_t sum = 0;
    bool seen18 = false;
    uint64_t items = 0;
    // Repeated values arrive as separate entries, so a single pass over the set replaces lookups
    // by number. `seen18` lets only the first field 18 count, and `items` rebuilds the element
    // count that the other readers ask for directly.
    for (int i = 0; i < s.field_count(); ++i) {
        const auto& f = s.field(i);
        const int n = f.number();
        if (n <= 12 || n == 17) {
            sum += f.varint();
        } else if (n <= 16 || (n == 18 && !seen18)) {
            sum += f.length_delimited().size();
            seen18 = seen18 || n == 18;
        } else if (n == 19 || n == 20) {
            sum += InnerSum(f.length_delimited());
            items += n == 20;
        }
    }
    return sum + items;
}

// The reading: a device id and time, 48 samples of one to three varint bytes, a 200-byte payload,
// a source and two marks.
constexpr int kSamples = 48;
constexpr int kMarks = 2;
const std::string kPayload(200, 'p');

// Grows with i to cover the three varint widths: samples 0 and 1 are 0 and 38 (one byte), 2 to 21
// run from 150 to 16338 (two bytes), and 22 to 47 from 17930 to 81780 (three bytes). With 48
// samples the modulo is not reached; it would cap the values if kSamples grew.
uint32_t Sample(int i) { return static_cast<uint32_t>(i * i * 37 + i) % 90000; }

std::string BuildReadingNex() {
    MessageFieldStore s;
    s.SetUInt32(1, 17);
    s.SetUInt64(2, 1767225600123ull);
    for (int i = 0; i < kSamples; ++i) s.SetUInt32(3, Sample(i));
    s.SetBytes(4, kPayload);
    FillInner(*s.AddMessage(5), 4, "sensor", 7);
    for (int i = 0; i < kMarks; ++i) FillInner(*s.AddMessage(6), i, "mark", i * 10ull);
    return Serialised(s);
}

uint64_t ReadReadingNex(const std::string& bytes) {
    MessageFieldStore s;
    if (!Parse(s, bytes)) return 0;
    uint64_t sum = s.GetUInt32(1) + s.GetUInt64(2) + s.GetBytes(4).size();
    const uint32_t samples = s.GetIntCount(3);
    for (uint32_t i = 0; i < samples; ++i) sum += s.GetUInt64At(3, i);
    sum += InnerSum(s.GetMessage(5));
    const uint32_t n = s.GetMessageCount(6);
    for (uint32_t i = 0; i < n; ++i) sum += InnerSum(s.GetMessageAt(6, i));
    // Sample 0 has the value 0 and adds nothing to the sum, so only the count reveals its loss.
    // The counts add 48 + 2 = 50.
    return sum + samples + n;
}

std::string BuildReadingGenerated() {
    nexbench::Reading s;
    s.set_device(17);
    s.set_time(1767225600123ull);
    for (int i = 0; i < kSamples; ++i) s.add_samples(Sample(i));
    s.set_payload(kPayload);
    FillInner(*s.mutable_source(), 4, "sensor", 7);
    for (int i = 0; i < kMarks; ++i) FillInner(*s.add_marks(), i, "mark", i * 10ull);
    return s.SerializeAsString();
}

uint64_t ReadReadingGenerated(const std::string& bytes) {
    nexbench::Reading s;
    if (!s.ParseFromString(bytes)) return 0;
    uint64_t sum = uint64_t{s.device()} + s.time() + s.payload().size();
    for (uint32_t v : s.samples()) sum += v;
    sum += InnerSum(s.source());
    for (const auto& m : s.marks()) sum += InnerSum(m);
    return sum + s.samples_size() + s.marks_size();
}

std::string BuildReadingUnknown() {
    UnknownFieldSet s;
    s.AddVarint(1, 17);
    s.AddVarint(2, 1767225600123ull);
    for (int i = 0; i < kSamples; ++i) s.AddVarint(3, Sample(i));
    s.AddLengthDelimited(4, kPayload);
    s.AddLengthDelimited(5, InnerSet(4, "sensor", 7));
    for (int i = 0; i < kMarks; ++i) s.AddLengthDelimited(6, InnerSet(i, "mark", i * 10ull));
    std::string out;
    s.SerializeToString(&out);
    return out;
}

uint64_t ReadReadingUnknown(const std::string& bytes) {
    UnknownFieldSet s;
    if (!s.ParseFromString(bytes)) return 0;
    uint64_t sum = 0;
    uint64_t counted = 0;
    for (int i = 0; i < s.field_count(); ++i) {
        const auto& f = s.field(i);
        const int n = f.number();
        if (n <= 3) {
            sum += f.varint();
            // Counts samples here and marks below in one total, equal to the two sizes the other
            // readers add.
            counted += n == 3;
        } else if (n == 4) {
            sum += f.length_delimited().size();
        } else if (n == 5 || n == 6) {
            sum += InnerSum(f.length_delimited());
            counted += n == 6;
        }
    }
    return sum + counted;
}

// Checks that both sides write the generated class's bytes and read the same sum from them, then
// times Read(Build()) (the round trip) or, with `parseOnly`, Read of the bytes built once.
template <std::string (*Build)(), uint64_t (*Read)(const std::string&), std::string (*BuildReference)(),
          uint64_t (*ReadReference)(const std::string&), bool parseOnly = false>
void Measure(benchmark::State& state) {
    const std::string reference = BuildReference();
    const std::string mine = Build();
    // Agree is called for the bytes first, and a mismatch there skips the second check, so the
    // error names the first difference. The readers return 0 when parsing fails, hence the test
    // against 0: two failed parses would otherwise compare equal.
    if (!nexbench::Agree(state, mine == reference, "serialised bytes") ||
        !nexbench::Agree(state, Read(mine) == ReadReference(reference) && Read(mine) != 0, "values read")) {
        return;
    }
    if (parseOnly) {
        // The allocations are counted on one separate call before the loop, which keeps the
        // counter out of the timing. `mine` already exists, so building it is not included.
        nexbench::ReportAllocs(state, [&mine] { benchmark::DoNotOptimize(Read(mine)); });
        for (auto _ : state) benchmark::DoNotOptimize(Read(mine));
        return;
    }
    // Here the count covers building, serialising and reading together, the same work as one timed
    // iteration.
    nexbench::ReportAllocs(state, [] { benchmark::DoNotOptimize(Read(Build())); });
    for (auto _ : state) benchmark::DoNotOptimize(Read(Build()));
}

// Fixes the sample message's generated functions as the reference and leaves `parseOnly` at false.
// For BM_FieldStore_Generated both sides are then the same functions, so its check mainly shows
// that the checksum is not 0.
template <std::string (*Build)(), uint64_t (*Read)(const std::string&)>
void RoundTrip(benchmark::State& state) {
    Measure<Build, Read, BuildGenerated, ReadGenerated>(state);
}

template <std::string (*Build)(), uint64_t (*Read)(const std::string&), bool parseOnly>
void OfReading(benchmark::State& state) {
    Measure<Build, Read, BuildReadingGenerated, ReadReadingGenerated, parseOnly>(state);
}

void BM_FieldStore_Nex(benchmark::State& state) { RoundTrip<BuildNex, ReadNex>(state); }
void BM_FieldStore_Generated(benchmark::State& state) { RoundTrip<BuildGenerated, ReadGenerated>(state); }
void BM_FieldStore_UnknownFieldSet(benchmark::State& state) { RoundTrip<BuildUnknown, ReadUnknown>(state); }

void BM_FieldStoreReading_Nex(benchmark::State& state) {
    OfReading<BuildReadingNex, ReadReadingNex, false>(state);
}
void BM_FieldStoreReading_Generated(benchmark::State& state) {
    OfReading<BuildReadingGenerated, ReadReadingGenerated, false>(state);
}
void BM_FieldStoreReading_UnknownFieldSet(benchmark::State& state) {
    OfReading<BuildReadingUnknown, ReadReadingUnknown, false>(state);
}
// With `parseOnly` true the message is built once, outside the loop, so the time is that of
// parsing and summing alone.
void BM_FieldStoreReadingParse_Nex(benchmark::State& state) {
    OfReading<BuildReadingNex, ReadReadingNex, true>(state);
}
void BM_FieldStoreReadingParse_Generated(benchmark::State& state) {
    OfReading<BuildReadingGenerated, ReadReadingGenerated, true>(state);
}

}  // namespace

// No arguments are registered because the message shapes are fixed by the constants above.
BENCHMARK(BM_FieldStore_Nex);
BENCHMARK(BM_FieldStore_Generated);
BENCHMARK(BM_FieldStore_UnknownFieldSet);
BENCHMARK(BM_FieldStoreReading_Nex);
BENCHMARK(BM_FieldStoreReading_Generated);
BENCHMARK(BM_FieldStoreReading_UnknownFieldSet);
BENCHMARK(BM_FieldStoreReadingParse_Nex);
BENCHMARK(BM_FieldStoreReadingParse_Generated);
