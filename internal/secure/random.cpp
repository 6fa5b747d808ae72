/*
 * Draws 32 bytes from OpenSSL's generator and returns them as 64 hex characters, printing to
 * stderr and aborting the process if the generator fails.
 */
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "secure/tokens.h"

namespace velko::secure {

std::string Random() {
  std::array<unsigned char, 32> bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::fputs("velko-server: the cryptographic random source failed\n", stderr);
    std::abort();
  }
  return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace velko::secure
