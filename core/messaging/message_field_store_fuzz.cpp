// Feeds arbitrary bytes to MessageFieldStore::ParseFromArray and walks what it read: every getter on
// the low field numbers, then every nested message, as a caller decoding a body would.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/messaging/message_field_store.h"
#include "platform/base/log.h"

namespace {

constexpr int kMaxDepth = 32;
constexpr uint32_t kFieldsWalked = 20;

void Walk(MessageFieldStore& store, int depth) {
    std::string out;
    store.SerializeToString(&out, true);
    (void)store.ByteSize();
    for (uint32_t field = 0; field < kFieldsWalked; ++field) {
        (void)store.Has(field);
        (void)store.GetUInt32(field);
        (void)store.GetUInt64At(field, store.GetIntCount(field));
        (void)store.GetBytes(field).size();
        MessageFieldStore* first = store.GetMessage(field);
        const uint32_t count = store.GetMessageCount(field);
        if (depth >= kMaxDepth) continue;
        if (first) Walk(*first, depth + 1);
        for (uint32_t i = 0; i <= count; ++i) {
            if (MessageFieldStore* nested = store.GetMessageAt(field, i)) Walk(*nested, depth + 1);
        }
    }
}

}  // namespace

// The log would write a line for every refused input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MessageFieldStore store;
    if (store.ParseFromArray(data, static_cast<uint32_t>(size))) Walk(store, 0);
    return 0;
}
