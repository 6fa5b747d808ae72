// Base64: decoding any text never fails unsafely, what decodes re-encodes to text that
// decodes to the same bytes, and any bytes survive an encode and decode.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "secure/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velko::secure::Base64Decode;
  using velko::secure::Base64Encode;
  const std::string_view input = velko::fuzz::AsText(data, size);

  const std::string encoded = Base64Encode(input);
  VELKO_FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  const auto round_trip = Base64Decode(encoded);
  VELKO_FUZZ_CHECK(round_trip && *round_trip == input);

  if (const auto decoded = Base64Decode(input)) {
    const auto again = Base64Decode(Base64Encode(*decoded));
    VELKO_FUZZ_CHECK(again && *again == *decoded);
  }
  return 0;
}
