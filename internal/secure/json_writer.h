#pragma once
// The JSON writer's core: appends tokens to a string in the compact or the two-space
// indented form. The record layer in json.h drives it; the callers keep track of whether
// a member or element is the first of its container.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "secure/error.h"
#include "secure/instant.h"

namespace velko::secure::json_detail {

class JsonWriter {
 public:
  enum class Style { kCompact, kIndented };

  JsonWriter(std::string& out, Style style) : out_(out), indented_(style == Style::kIndented) {}

  void BeginObject();
  // `name` is written without escaping: record field names are plain ASCII.
  void Member(std::string_view name, bool first);
  // A map key, escaped like any text.
  void MapKey(std::string_view key, bool first);
  void EndObject(bool empty);

  void BeginArray();
  void Element(bool first);
  void EndArray(bool empty);

  void String(std::string_view text);
  void Bytes(std::string_view bytes);  // standard padded Base64 text
  void Bool(bool value);
  void Uint(uint64_t value);
  void Int(int64_t value);
  void Instant(const secure::Instant& value);  // may fail; see TakeError
  void Null();

  // The first failure, if any. The text written after it is meaningless.
  std::optional<Error> TakeError() { return std::move(error_); }

 private:
  void NewLine();

  std::string& out_;
  const bool indented_;
  int depth_ = 0;
  std::optional<Error> error_;
};

}  // namespace velko::secure::json_detail
