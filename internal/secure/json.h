#pragma once
// The system's JSON codec. Each record declares its fields once, in order:
//
//   template <> inline constexpr auto secure::json_fields<model::Rule> = std::tuple{
//       field("id", &Rule::ID), field("name", &Rule::Name),
//       omit_empty("sha256", &Rule::SHA256), omit_empty("hex", &Rule::Hex)};
//
// Value kinds and their C++ types:
//   text                     std::string (raw bytes)
//   boolean, integers        bool, any integer type (range-checked on reading)
//   instant                  secure::Instant, RFC 3339 text
//   byte string              std::optional<std::string>: nullopt is written null, bytes as Base64 text
//   list                     std::optional<std::vector<T>> (nullopt written null, empty written []),
//                            or std::vector<T> (never written null)
//   map from text            std::map<std::string, T> or its optional; members sorted by key bytes
//   record                   any type with json_fields
//
// A field marked omit_empty is left out when its value is empty: empty text, zero, false,
// or a list, byte string or map with no elements. Instants and records are never left out.
//
// Decoding starts from the caller's value. A null member leaves text, numbers, booleans,
// instants and records unchanged and makes lists, byte strings and maps no-value; a whole
// value of null leaves `out` untouched. A repeated member is decoded again, so the last wins.

#include <array>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "secure/base64.h"
#include "secure/error.h"
#include "secure/instant.h"
#include "secure/json_reader.h"
#include "secure/json_writer.h"

namespace velko::secure {

// Primary: "not a record". Records specialise it with a tuple of field declarations.
template <class T>
inline constexpr auto json_fields = nullptr;

template <class C, class M, bool kOmitEmpty>
struct JsonField {
  using Member = M;
  static constexpr bool omit_if_empty = kOmitEmpty;
  std::string_view name;
  M C::*member;
};

namespace json_detail {
// Never defined: calling it while evaluating a field declaration stops the compilation.
void JsonFieldNameMustBePlainAscii();

constexpr std::string_view CheckedFieldName(const char* name) {
  const std::string_view view(name);
  for (char c : view) {
    // Names are written unescaped and matched as ASCII.
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      JsonFieldNameMustBePlainAscii();
    }
  }
  return view;
}
}  // namespace json_detail

template <class C, class M>
constexpr auto field(const char* name, M C::*member) {
  return JsonField<C, M, false>{json_detail::CheckedFieldName(name), member};
}

template <class C, class M>
constexpr auto omit_empty(const char* name, M C::*member) {
  return JsonField<C, M, true>{json_detail::CheckedFieldName(name), member};
}

namespace json_detail {

template <class T>
concept Record = !std::is_same_v<std::remove_cvref_t<decltype(json_fields<T>)>, std::nullptr_t>;

template <class T>
struct VectorTraits : std::false_type {};
template <class E, class A>
struct VectorTraits<std::vector<E, A>> : std::true_type {};
template <class T>
concept Vector = VectorTraits<T>::value;

template <class T>
struct StringMapTraits : std::false_type {};
template <class V, class L, class A>
struct StringMapTraits<std::map<std::string, V, L, A>> : std::true_type {};
template <class T>
concept StringMap = StringMapTraits<T>::value;

template <class T>
struct OptionalTraits : std::false_type {};
template <class T>
struct OptionalTraits<std::optional<T>> : std::true_type {};
template <class T>
concept Optional = OptionalTraits<T>::value;

// A list or map that may have no value.
template <class T>
concept OptionalContainer = Optional<T> && (Vector<typename T::value_type> || StringMap<typename T::value_type>);

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <class T>
inline constexpr bool kUnsupported = false;

template <class T>
bool IsEmpty(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || Vector<T> || StringMap<T>) {
    return value.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (Integer<T>) {
    return value == 0;
  } else if constexpr (Optional<T>) {
    return !value || value->empty();
  } else {
    return false;  // instants and records are always written
  }
}

template <class T>
void Write(JsonWriter& writer, const T& value);

template <class T>
void WriteRecord(JsonWriter& writer, const T& record) {
  writer.BeginObject();
  bool first = true;
  std::apply(
      [&](const auto&... fields) {
        auto write_field = [&](const auto& field) {
          const auto& member = record.*(field.member);
          if constexpr (std::remove_cvref_t<decltype(field)>::omit_if_empty) {
            if (IsEmpty(member)) return;
          }
          writer.Member(field.name, first);
          first = false;
          Write(writer, member);
        };
        (write_field(fields), ...);
      },
      json_fields<T>);
  writer.EndObject(first);
}

template <class T>
void Write(JsonWriter& writer, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    writer.String(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    writer.Bool(value);
  } else if constexpr (Integer<T> && std::is_unsigned_v<T>) {
    writer.Uint(value);
  } else if constexpr (Integer<T>) {
    writer.Int(value);
  } else if constexpr (std::is_same_v<T, Instant>) {
    writer.Instant(value);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (value) {
      writer.Bytes(*value);
    } else {
      writer.Null();
    }
  } else if constexpr (OptionalContainer<T>) {
    if (value) {
      Write(writer, *value);
    } else {
      writer.Null();
    }
  } else if constexpr (Vector<T>) {
    writer.BeginArray();
    bool first = true;
    for (const auto& element : value) {
      writer.Element(first);
      first = false;
      Write(writer, element);
    }
    writer.EndArray(first);
  } else if constexpr (StringMap<T>) {
    writer.BeginObject();
    bool first = true;
    for (const auto& [key, element] : value) {
      writer.MapKey(key, first);
      first = false;
      Write(writer, element);
    }
    writer.EndObject(first);
  } else if constexpr (Record<T>) {
    WriteRecord(writer, value);
  } else {
    static_assert(kUnsupported<T>, "no JSON value kind for this type");
  }
}

template <class T>
bool Read(JsonReader& reader, T& value);

template <class T, size_t I>
bool ReadFieldAt(JsonReader& reader, T& record) {
  return Read(reader, record.*(std::get<I>(json_fields<T>).member));
}

template <class T>
inline constexpr size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(json_fields<T>)>>;

template <class T, size_t... I>
constexpr auto MakeFieldNames(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(json_fields<T>).name...};
}

template <class T, size_t... I>
constexpr auto MakeFieldReaders(std::index_sequence<I...>) {
  return std::array<bool (*)(JsonReader&, T&), sizeof...(I)>{&ReadFieldAt<T, I>...};
}

template <class T>
bool ReadRecord(JsonReader& reader, T& record) {
  static constexpr auto kNames = MakeFieldNames<T>(std::make_index_sequence<kFieldCount<T>>());
  static constexpr auto kReaders = MakeFieldReaders<T>(std::make_index_sequence<kFieldCount<T>>());
  if (!reader.BeginObject()) return false;
  std::string_view key;
  size_t next = 0;
  for (bool first = true; reader.NextMember(key, first); first = false) {
    const int index = MatchMemberName(key, kNames.data(), kNames.size(), next);
    if (index < 0) {
      if (!reader.SkipUnknownMember(key)) return false;
      continue;
    }
    if (!kReaders[static_cast<size_t>(index)](reader, record)) return false;
    next = static_cast<size_t>(index) + 1;
  }
  return reader.ok();
}

template <class T>
bool ReadVector(JsonReader& reader, T& list) {
  list.clear();
  if (!reader.BeginArray()) return false;
  for (bool first = true; reader.NextElement(first); first = false) {
    if (!Read(reader, list.emplace_back())) return false;
  }
  return reader.ok();
}

template <class T>
bool ReadStringMap(JsonReader& reader, T& map) {
  map.clear();
  if (!reader.BeginObject()) return false;
  std::string_view key;
  for (bool first = true; reader.NextMember(key, first); first = false) {
    std::string owned_key(key);  // the reader reuses the key's storage
    typename T::mapped_type element{};
    if (!Read(reader, element)) return false;
    map.insert_or_assign(map.end(), std::move(owned_key), std::move(element));  // keys mostly come sorted
  }
  return reader.ok();
}

template <class T>
bool Read(JsonReader& reader, T& value) {
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (reader.TryNull()) {
      value.reset();
      return true;
    }
    return reader.ReadBytes(value.emplace());
  } else if constexpr (OptionalContainer<T>) {
    if (reader.TryNull()) {
      value.reset();
      return true;
    }
    if (!value) value.emplace();
    return Read(reader, *value);
  } else if constexpr (Vector<T> || StringMap<T>) {
    if (reader.TryNull()) {
      value.clear();
      return true;
    }
    if constexpr (Vector<T>) {
      return ReadVector(reader, value);
    } else {
      return ReadStringMap(reader, value);
    }
  } else {
    if (reader.TryNull()) return true;  // the value stays as it was
    if constexpr (std::is_same_v<T, std::string>) {
      return reader.ReadString(value);
    } else if constexpr (std::is_same_v<T, bool>) {
      return reader.ReadBool(value);
    } else if constexpr (Integer<T> && std::is_unsigned_v<T>) {
      uint64_t number = 0;
      if (!reader.ReadUint(number, std::numeric_limits<T>::max())) return false;
      value = static_cast<T>(number);
      return true;
    } else if constexpr (Integer<T>) {
      int64_t number = 0;
      if (!reader.ReadInt(number, std::numeric_limits<T>::min(), std::numeric_limits<T>::max())) return false;
      value = static_cast<T>(number);
      return true;
    } else if constexpr (std::is_same_v<T, Instant>) {
      return reader.ReadInstant(value);
    } else if constexpr (Record<T>) {
      return ReadRecord(reader, value);
    } else {
      static_assert(kUnsupported<T>, "no JSON value kind for this type");
    }
  }
}

template <class T>
Result<std::string> Encode(const T& value, JsonWriter::Style style, bool line_feed) {
  std::string out;
  JsonWriter writer(out, style);
  Write(writer, value);
  if (auto error = writer.Finish()) return Fail(std::move(*error));
  if (line_feed) out.push_back('\n');
  return out;
}

template <class T>
Result<void> Decode(std::string_view text, T& out, JsonReader::Mode mode) {
  JsonReader reader(text, mode);
  if (!reader.TryNull()) Read(reader, out);
  return reader.Finish();
}

}  // namespace json_detail

// No white space between tokens and no final line feed: the form that signatures cover.
template <class T>
Result<std::string> EncodeCompact(const T& value) {
  return json_detail::Encode(value, json_detail::JsonWriter::Style::kCompact, false);
}

// The compact form and one line feed: the body of an HTTP reply.
template <class T>
Result<std::string> EncodeReply(const T& value) {
  return json_detail::Encode(value, json_detail::JsonWriter::Style::kCompact, true);
}

// Two spaces per level, one member or element per line, empty [] and {} on one line, no
// final line feed: the form of the data directory's files.
template <class T>
Result<std::string> EncodeIndented(const T& value) {
  return json_detail::Encode(value, json_detail::JsonWriter::Style::kIndented, false);
}

// Exactly one JSON value, white space around it allowed; members that match no field are
// ignored.
template <class T>
Result<void> DecodeLenient(std::string_view text, T& out) {
  return json_detail::Decode(text, out, json_detail::JsonReader::Mode::kLenient);
}

// As DecodeLenient, but a member that matches no field, at any depth, fails with
// `json: unknown field "name"`, and anything but white space after the value fails with
// "trailing JSON".
template <class T>
Result<void> DecodeStrict(std::string_view text, T& out) {
  return json_detail::Decode(text, out, json_detail::JsonReader::Mode::kStrict);
}

}  // namespace velko::secure
