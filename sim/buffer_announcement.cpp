/*
 * Converts a buffer announcement to and from its wire form, an inner message with the seven values
 * wrapped in an outer one that carries a version of 1. Both directions spell out the field numbers
 * by hand, so a change to one has to be made in the other.
 */
#include "sim/buffer_announcement.h"

#include "sim/wire.h"

namespace sim {
namespace {

CBIBuffer Bytes(const std::string& text) { return CBIBuffer(std::string_view(text)); }

}  // namespace

CBIBuffer EncodeSimBufferAnnouncement(const SimBufferAnnouncement& a) {
    // The inner message is finished first, because the outer one embeds it as a single bytes
    // field.
    CBIBuffer inner;
    PutBytesField(inner, 1, Bytes(a.strBusiness));
    PutBytesField(inner, 2, Bytes(a.strExtra));
    PutBytesField(inner, 3, Bytes(a.strFileId));
    PutVarintField(inner, 4, a.dwMode);
    PutBytesField(inner, 5, Bytes(a.strMd5));
    PutVarintField(inner, 6, a.dwTime);
    PutBytesField(inner, 7, Bytes(a.strFileKey));
    CBIBuffer out;
    PutVarintField(out, 1, 1);
    PutBytesField(out, 2, inner);
    return out;
}

std::optional<SimBufferAnnouncement> DecodeSimBufferAnnouncement(const CBIBuffer& body) {
    auto fields = ParseMessage(body);
    const WireField* version = fields ? Find(*fields, 1, false) : nullptr;
    const WireField* innerField = fields ? Find(*fields, 2, true) : nullptr;
    // Also catches an outer body that does not parse, since both pointers are null then.
    if (!version || version->ddwValue != 1 || !innerField) return std::nullopt;
    auto inner = ParseMessage(innerField->bufBytes);
    if (!inner) return std::nullopt;
    auto text = [&](uint32_t number) {
        const WireField* f = Find(*inner, number, true);
        return f ? std::string(f->bufBytes.View()) : std::string();
    };
    // A missing number reads as 0, so without field 4 dwMode becomes 0 and not the struct's
    // default of 1. Missing texts become empty strings.
    auto number = [&](uint32_t n) {
        const WireField* f = Find(*inner, n, false);
        return f ? static_cast<uint32_t>(f->ddwValue) : 0u;
    };
    SimBufferAnnouncement a;
    a.strBusiness = text(1);
    a.strExtra = text(2);
    a.strFileId = text(3);
    a.dwMode = number(4);
    a.strMd5 = text(5);
    a.dwTime = number(6);
    a.strFileKey = text(7);
    return a;
}

}  // namespace sim
