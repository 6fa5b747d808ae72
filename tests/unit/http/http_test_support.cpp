#include "http_test_support.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include "http/headers.h"

namespace velko::http::testing {

const TestCertificate& Certificate() {
  static velko::test::TempDir dir;
  // Function-local statics are built once, on the first call, so every server and client in the
  // run shares this certificate; dir is declared first so it outlives the files. The IP
  // subjectAltName lets curl verify a URL that names 127.0.0.1. A failed openssl run is only
  // reported, and the paths are returned anyway.
  static TestCertificate certificate = [] {
    TestCertificate made{dir / "cert.pem", dir / "key.pem"};
    auto result = velko::test::RunProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", made.key_path, "-out",
                                           made.cert_path, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                           "subjectAltName=IP:127.0.0.1"});
    EXPECT_EQ(result.status, 0) << result.err;
    return made;
  }();
  return certificate;
}

TestServer::TestServer(Options options, bool tls) : tls_(tls), server_([&] {
  if (options.address.empty()) options.address = "127.0.0.1:";
  if (tls) {
    options.tls_cert = Certificate().cert_path;
    options.tls_key = Certificate().key_path;
  }
  return std::move(options);
}()) {
  // Listen runs before the thread starts, so port() is valid once the constructor returns; a
  // failure is recorded but construction carries on.
  auto listened = server_.Listen();
  EXPECT_TRUE(listened.has_value()) << (listened ? "" : listened.error().message());
  thread_ = std::thread([this] {
    auto served = server_.Serve();
    EXPECT_TRUE(served.has_value()) << (served ? "" : served.error().message());
  });
}

TestServer::~TestServer() { Stop(); }

// Shutdown runs on every call, but the thread is joined only once, so an explicit Stop followed by
// the destructor is harmless.
void TestServer::Stop() {
  server_.Shutdown();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + path;
}

std::string FetchResult::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return {};
}

bool FetchResult::HasHeader(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return true;
  }
  return false;
}

namespace {

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // libcurl passes one line per call, including the status line and the final blank line; the
  // blank line has no colon and is skipped.
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();  // a new status line, after an interim 100 Continue
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    headers.emplace_back(line.substr(0, colon), value);
  }
  // Returning the full size tells libcurl that every byte was taken; a shorter count would abort
  // the transfer.
  return size * count;
}

}  // namespace

Client::Client() : curl_(curl_easy_init()) {}

Client::~Client() { curl_easy_cleanup(curl_); }

FetchResult Client::Fetch(const std::string& url, const FetchOptions& options) {
  FetchResult result;
  // Reset clears the options of the previous fetch but keeps the handle's open connections, which
  // lets consecutive fetches reuse one.
  curl_easy_reset(curl_);
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, options.http_version);
  curl_easy_setopt(curl_, CURLOPT_CAINFO, Certificate().cert_path.c_str());
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &result.headers);
  if (options.method == "HEAD") {
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  } else if (options.method == "POST" || !options.body.empty()) {
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, options.body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
  }
  if (options.method != "GET" && options.method != "HEAD") {
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  }
  curl_slist* headers = nullptr;
  for (const auto& header : options.headers) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
  result.code = curl_easy_perform(curl_);
  // The list is freed only after perform, because libcurl reads it during the transfer.
  curl_slist_free_all(headers);
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(curl_, CURLINFO_HTTP_VERSION, &result.http_version);
  // This counts only the connections opened for this transfer, so 0 means a kept-alive connection
  // was reused.
  curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &result.new_connections);
  return result;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // Each byte gives two lower-case digits, high nibble first, so 0x3f becomes "3f" and the digest
  // always yields 64 characters.
  for (unsigned char b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace velko::http::testing
