#pragma once
// The JSON writer's core: appends tokens to a string in the compact or the two-space
// indented form. The record layer in json.h drives it; the callers keep track of whether
// a member or element is the first of its container.

#include <cstddef>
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

  // Appends to `out`; call Finish before reading it.
  JsonWriter(std::string& out, Style style);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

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
  void Instant(const secure::Instant& value);  // may fail; see Finish
  void Null();

  // Trims `out` to the text written. Returns the first failure, if any; the text is then
  // meaningless.
  std::optional<Error> Finish();

 private:
  // Tokens are written through a cursor into room made ahead in `out_`, which is cheaper
  // than appending token by token.
  char* Room(size_t bytes) {
    if (static_cast<size_t>(limit_ - cursor_) < bytes) Grow(bytes);
    return cursor_;
  }
  void Grow(size_t bytes);
  void Put(char c) {
    *Room(1) = c;
    ++cursor_;
  }
  void Put(std::string_view text);
  void NewLine();
  void StringChunk(const unsigned char*& p, const unsigned char* chunk_end, const unsigned char* end);

  std::string& out_;
  char* cursor_;
  char* limit_;
  const bool indented_;
  int depth_ = 0;
  std::optional<Error> error_;
};

}  // namespace velko::secure::json_detail
