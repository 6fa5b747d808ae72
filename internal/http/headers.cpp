/*
 * Keeps header fields as a vector of name/value pairs that is searched front to back, comparing
 * names with an ASCII-only case fold. Get and Has stop at the first match. Set overwrites the
 * first match in place and removes any later duplicates. Add appends without looking for an
 * existing name, and Erase removes every match.
 */
#include "http/headers.h"

#include <algorithm>

namespace velko::http {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Only the bytes A to Z are folded, so bytes above 127 must match exactly and the locale has no
  // effect.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  // The sizes are compared first, so std::equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

void Headers::Set(std::string_view name, std::string value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::move(value));
    return;
  }
  it->second = std::move(value);
  // The field keeps the position of the first match; for example, two Accept fields become one
  // where the first one stood.
  fields_.erase(std::remove_if(std::next(it), fields_.end(), [&](const Field& f) { return EqualsIgnoreCase(f.first, name); }),
                fields_.end());
}

void Headers::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::Erase(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

}  // namespace velko::http
