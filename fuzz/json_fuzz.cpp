// JSON decoding into every record kind, lenient and strict. A text that decodes must
// encode, and its encoding must decode to the same record, in every form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "model/model.h"
#include "secure/envelope_record.h"
#include "secure/json.h"
#include "secure/keys.h"
#include "server/records.h"

namespace {

using velko::Result;
namespace secure = velko::secure;

// Records are compared by their compact text, which every field takes part in.
template <class T>
std::string CompactText(const T& record) {
  auto text = secure::EncodeCompact(record);
  VELKO_FUZZ_CHECK(text.has_value());
  return *text;
}

template <class T>
void CheckRoundTrip(std::string_view text, bool strict) {
  T record{};
  const Result<void> decoded = strict ? secure::DecodeStrict(text, record) : secure::DecodeLenient(text, record);
  if (!decoded) return;
  const std::string compact = CompactText(record);
  auto indented = secure::EncodeIndented(record);
  VELKO_FUZZ_CHECK(indented.has_value());
  // What the system writes it must read back, strictly too: it writes no unknown member.
  for (const std::string_view form : {std::string_view(compact), std::string_view(*indented)}) {
    T again{};
    VELKO_FUZZ_CHECK(secure::DecodeStrict(form, again).has_value());
    VELKO_FUZZ_CHECK(CompactText(again) == compact);
  }
}

template <class T>
void CheckBothModes(std::string_view text) {
  CheckRoundTrip<T>(text, false);
  CheckRoundTrip<T>(text, true);
}

using Check = void (*)(std::string_view);
constexpr Check kChecks[] = {
    &CheckBothModes<velko::model::Definitions>, &CheckBothModes<velko::model::Release>,
    &CheckBothModes<velko::model::Maintenance>, &CheckBothModes<secure::Envelope>,
    &CheckBothModes<secure::Trust>,             &CheckBothModes<velko::server::State>,
    &CheckBothModes<velko::server::Activation>, &CheckBothModes<std::vector<velko::server::Event>>,
};

}  // namespace

// The first byte picks the record kind; the rest is the JSON text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kChecks[data[0] % std::size(kChecks)](velko::fuzz::AsText(data + 1, size - 1));
  return 0;
}
