#pragma once
// Durable files: whole-file replacement that a crash cannot leave half done,
// and the JSON files of the data directory read and written through it.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "secure/error.h"
#include "secure/json.h"

namespace velko::secure {

// No JSON file larger than this is ever written or read; bounds memory per call.
inline constexpr size_t kJSONFileLimit = 33554432;

// The file's first `limit` bytes (all of it when shorter). Callers that enforce a
// size pass one more than their own limit to tell an oversize file apart.
Result<std::string> ReadFile(const std::string& path, size_t limit);

// Replaces `path` whole with `data` and permission bits exactly `mode`: a reader
// sees the old content or the new, never a mix. Missing parent directories are
// created with mode 0700. No ".velko-*" temporary is left behind on any return.
Result<void> AtomicWrite(const std::string& path, std::string_view data, mode_t mode);

// The non-template halves of ReadJSON and WriteJSON.
Result<std::string> ReadJSONText(const std::string& path);
Result<void> WriteJSONText(const std::string& path, std::string text);

// Fills `out` from the JSON file at `path`, ignoring members it has no field for.
// A missing file gives an error whose IsNotFound() is true.
template <class T>
Result<void> ReadJSON(const std::string& path, T& out) {
  auto text = ReadJSONText(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return DecodeLenient(*text, out);
}

// Writes `value` as indented JSON ending in one line feed, mode 0600.
template <class T>
Result<void> WriteJSON(const std::string& path, const T& value) {
  auto text = EncodeIndented(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return WriteJSONText(path, std::move(*text));
}

}  // namespace velko::secure
