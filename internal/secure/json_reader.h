#pragma once
// The JSON reader's core: one recursive-descent pass over the bytes, driven by the record
// layer in json.h. Every operation skips leading white space, returns false on failure
// and keeps the first error; after a failure nothing more is read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "secure/error.h"
#include "secure/instant.h"

namespace velko::secure::json_detail {

// Deep enough for every record of the system; hostile nesting stops here, not at the stack's end.
inline constexpr int kMaxDepth = 512;

class JsonReader {
 public:
  enum class Mode {
    kLenient,  // members that match no field are skipped
    kStrict,   // such members fail, and so does anything after the value ("trailing JSON")
  };

  JsonReader(std::string_view text, Mode mode)
      : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()), mode_(mode) {}

  // True, with the literal consumed, when the next value is null.
  bool TryNull();

  bool ReadString(std::string& out);
  bool ReadBytes(std::string& out);  // a string of standard padded Base64 text
  bool ReadBool(bool& out);
  bool ReadUint(uint64_t& out, uint64_t max);
  bool ReadInt(int64_t& out, int64_t min, int64_t max);
  bool ReadInstant(Instant& out);

  // Objects: BeginObject, then NextMember until it returns false, which it does at the
  // closing brace and on failure (tell them apart with ok()). The key is valid until the
  // next call.
  bool BeginObject();
  bool NextMember(std::string_view& key, bool first);
  // A member whose name matches no field: skipped, or an error in strict mode.
  bool SkipUnknownMember(std::string_view key);

  // Arrays: BeginArray, then NextElement until it returns false; the caller reads each
  // element's value after NextElement returns true.
  bool BeginArray();
  bool NextElement(bool first);

  bool ok() const { return !error_; }
  // Checks that only white space follows the value; returns the first error, if any.
  Result<void> Finish();

 private:
  void SkipSpace();
  bool AtEnd() const { return pos_ == end_; }
  size_t Offset(const char* at) const { return static_cast<size_t>(at - begin_); }

  bool FailAt(const char* at, std::string message);
  bool FailSyntax(const char* context);
  bool FailType(const char* expected);

  // ConsumeLiteral only tests; ExpectLiteral fails at the first byte that differs.
  bool ConsumeLiteral(std::string_view literal);
  bool ExpectLiteral(std::string_view literal);
  // Validates a string at pos_ and returns its bytes between the quotes. `plain` is true
  // when they hold no escape and no byte above 0x7f, so they are the text as it is.
  bool ScanString(std::string_view& raw, bool& plain);
  bool ScanNumber(std::string_view& literal, bool& integer);
  bool SkipValue();

  const char* const begin_;
  const char* pos_;
  const char* const end_;
  const Mode mode_;
  int depth_ = 0;
  std::optional<Error> error_;
  std::string key_buffer_;  // holds a key that had escapes or non-ASCII bytes
  std::string text_buffer_;
};

// Index of the field name that `key` matches, or -1. An exact match wins; otherwise
// letters match regardless of case (including the Kelvin sign for k and the long s for s,
// which fold to them). `hint` is checked first, as members usually come in field order.
// Field names are plain ASCII.
int MatchMemberName(std::string_view key, const std::string_view* names, size_t count, size_t hint);

// Decodes validated string content: escapes resolved, unpaired surrogate escapes and bytes
// that are not valid UTF-8 replaced by U+FFFD.
void DecodeStringContent(std::string_view raw, std::string& out);

}  // namespace velko::secure::json_detail
