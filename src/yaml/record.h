// Field tables that say how a YAML mapping fills a record: one entry per key, with the kind
// of the field and where it lives. Tables are built once and only read afterwards, so they may
// be shared between threads.
//
//   const Record<Settings>& SettingsRecord() {
//     static const Record<Settings> r("config.Settings", {
//         Field<&Settings::ScrapeUri>("scrape_uri"),
//         Field<&Settings::Insecure>("insecure")});
//     return r;
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace plumeter::yaml {

enum class FieldKind { kText, kInt64, kDuration, kBool, kRecord };

struct RecordLayout;

struct FieldLayout {
  std::string_view key;
  FieldKind kind;
  void* (*locate)(void* record);         // the field inside a record of the owning type
  const RecordLayout* nested = nullptr;  // kRecord only
};

// The untyped table that the decoder walks.
struct RecordLayout {
  std::string_view type_name;  // for messages: "cannot unmarshal ... into <type_name>"
  std::vector<FieldLayout> fields;
};

namespace internal {

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

template <auto M>
void* Locate(void* record) {
  using C = typename MemberOf<decltype(M)>::Class;
  return &(static_cast<C*>(record)->*M);
}

template <class T>
constexpr FieldKind ScalarKindOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    return FieldKind::kText;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return FieldKind::kInt64;
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    return FieldKind::kDuration;
  } else if constexpr (std::is_same_v<T, bool>) {
    return FieldKind::kBool;
  } else {
    static_assert(!sizeof(T), "no YAML field kind for this member type");
  }
}

}  // namespace internal

// A field of record type C; the type keeps fields of other records out of C's table.
template <class C>
struct TypedField {
  FieldLayout layout;
};

template <class T>
class Record {
 public:
  Record(std::string_view type_name, std::initializer_list<TypedField<T>> fields) {
    layout_.type_name = type_name;
    for (const auto& f : fields) layout_.fields.push_back(f.layout);
  }
  const RecordLayout& layout() const { return layout_; }

 private:
  RecordLayout layout_;
};

// A text, int64, duration or bool field; the kind follows from the member's type.
template <auto M>
TypedField<typename internal::MemberOf<decltype(M)>::Class> Field(std::string_view key) {
  using Type = typename internal::MemberOf<decltype(M)>::Type;
  return {{key, internal::ScalarKindOf<Type>(), &internal::Locate<M>, nullptr}};
}

// A field holding another record, decoded from a nested mapping. `nested` must outlive the
// table (both are normally function-local statics).
template <auto M>
TypedField<typename internal::MemberOf<decltype(M)>::Class> Field(
    std::string_view key, const Record<typename internal::MemberOf<decltype(M)>::Type>& nested) {
  return {{key, FieldKind::kRecord, &internal::Locate<M>, &nested.layout()}};
}

}  // namespace plumeter::yaml
