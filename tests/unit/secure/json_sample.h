/*
 * Gives the codec tests fixed record shapes. Sample binds each member with field, so every kind is
 * written even when empty. Sparse binds each member with omit_empty, so the writer may leave empty
 * members out. Inner appears in Sample both directly and inside an optional list. Each json_fields
 * specialization is a tuple pairing a JSON name with a member pointer, and the write tests show
 * that members come out in tuple order.
 */
#pragma once
// Records covering every JSON value kind, shared by the codec's tests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "secure/json.h"

namespace velko::secure::json_test {

struct Inner {
  std::string name;
  int64_t value = 0;
};

struct Sample {
  std::string text;
  bool kept = false;
  uint64_t count = 0;
  int64_t delta = 0;
  int small = 0;
  // A default Instant is written as "0001-01-01T00:00:00Z".
  Instant at;
  std::optional<std::string> bytes;
  std::optional<std::vector<std::string>> list;
  // Unlike the optional lists, an empty plain vector is written as [] rather than null.
  std::vector<int64_t> plain;
  std::optional<std::map<std::string, int64_t>> map;
  Inner inner;
  std::optional<std::vector<Inner>> inners;
};

// Every kind marked left out when empty.
struct Sparse {
  std::string text;
  bool kept = false;
  uint64_t count = 0;
  int64_t delta = 0;
  Instant at;
  // Written as base64, so "\x01" comes out as "AQ==" in the write tests.
  std::optional<std::string> bytes;
  std::optional<std::vector<std::string>> list;
  std::vector<std::string> plain;
  std::map<std::string, std::string> map;
};

}  // namespace velko::secure::json_test

namespace velko::secure {

template <>
inline constexpr auto json_fields<json_test::Inner> =
    std::tuple{field("name", &json_test::Inner::name), field("value", &json_test::Inner::value)};

template <>
inline constexpr auto json_fields<json_test::Sample> = std::tuple{
    field("text", &json_test::Sample::text),     field("kept", &json_test::Sample::kept),
    field("count", &json_test::Sample::count),   field("delta", &json_test::Sample::delta),
    field("small", &json_test::Sample::small),   field("at", &json_test::Sample::at),
    field("bytes", &json_test::Sample::bytes),   field("list", &json_test::Sample::list),
    field("plain", &json_test::Sample::plain),   field("map", &json_test::Sample::map),
    field("inner", &json_test::Sample::inner),   field("inners", &json_test::Sample::inners)};

template <>
inline constexpr auto json_fields<json_test::Sparse> = std::tuple{
    omit_empty("text", &json_test::Sparse::text),   omit_empty("kept", &json_test::Sparse::kept),
    omit_empty("count", &json_test::Sparse::count), omit_empty("delta", &json_test::Sparse::delta),
    omit_empty("at", &json_test::Sparse::at),       omit_empty("bytes", &json_test::Sparse::bytes),
    omit_empty("list", &json_test::Sparse::list),   omit_empty("plain", &json_test::Sparse::plain),
    omit_empty("map", &json_test::Sparse::map)};

}  // namespace velko::secure
