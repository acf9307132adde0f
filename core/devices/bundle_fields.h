// Converts a record to and from a bundle section through a table of (value name, member) pairs, so
// each store lists its values once, in the order they are written. Integers are stored as bundle
// integers, texts as their UTF-8 bytes without terminator, buffers as they are. Reading leaves a
// member whose value is missing (or, for 32-bit members, does not fit) at its default.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

#include "platform/base/buffer.h"
#include "platform/base/bundle.h"

template <class R>
struct BundleField {
    using Member = std::variant<uint32_t R::*, uint64_t R::*, bi_str_utf8 R::*, CBIBuffer R::*>;
    const char* szName;
    Member member;
};

template <class R>
void WriteBundleFields(CBIBundle& section, const R& record, std::span<const BundleField<R>> fields) {
    for (const BundleField<R>& field : fields) {
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(record.*member)>;
                if constexpr (std::is_integral_v<T>) {
                    section.SetInt(field.szName, record.*member);
                } else if constexpr (std::is_same_v<T, bi_str_utf8>) {
                    section.SetBuf(field.szName, (record.*member).data(), (record.*member).size());
                } else {
                    section.SetBuf(field.szName, record.*member);
                }
            },
            field.member);
    }
}

template <class R>
void ReadBundleFields(const CBIBundle& section, R& record, std::span<const BundleField<R>> fields) {
    for (const BundleField<R>& field : fields) {
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(record.*member)>;
                if constexpr (std::is_integral_v<T>) {
                    section.GetInt(field.szName, &(record.*member));
                } else {
                    CBIBuffer bytes;
                    if (!section.GetBuf(field.szName, &bytes)) return;
                    if constexpr (std::is_same_v<T, bi_str_utf8>) {
                        record.*member = bi_str_utf8(bytes.View());
                    } else {
                        record.*member = bytes;
                    }
                }
            },
            field.member);
    }
}
