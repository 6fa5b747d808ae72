#pragma once
// Header fields of a request or response: kept in arrival order, names
// compared without regard to letter case, repeated names allowed.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velko::http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the name, or "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the name with one value.
  void Set(std::string_view name, std::string value);
  void Add(std::string name, std::string value);
  void Erase(std::string_view name);

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace velko::http
