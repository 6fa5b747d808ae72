/*
 * Streams a file through an OpenSSL SHA-256 digest context in 1 MiB reads and returns the digest
 * as hexadecimal text.
 */
#include "secure/hash_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "secure/tokens.h"

namespace velko::secure {

Result<std::string> HashFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailSystem("open", path, errno);
  // The deleter closes the descriptor on every return, including read failures.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { close(*f); });
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(1 << 20);
  while (true) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    // An interrupted read is retried; a return of 0 marks end of file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailSystem("read", path, errno);
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n));
  }
  // 32 bytes is the SHA-256 digest size.
  unsigned char digest[32];
  EVP_DigestFinal_ex(context.get(), digest, nullptr);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace velko::secure
