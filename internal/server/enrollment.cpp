// Device enrollment at "POST /v1/activate" and device-token authentication.
#include "server/http_front.h"
#include "server/server.h"

namespace velko::server {
namespace {

// At most 120 activations per 60-second window, counted across all clients together.
constexpr int64_t kActivationsPerWindow = 120;
constexpr auto kActivationWindow = std::chrono::seconds(60);

bool OneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (auto candidate : allowed) {
    if (value == candidate) return true;
  }
  return false;
}

// DeviceID must be 64 hex digits and Hostname 1 to 256 bytes. Version may be empty but is at most
// 64 bytes. OS and Arch must match one of the listed lowercase names exactly.
bool ValidIdentity(const Activation& request) {
  return validID(request.DeviceID) && !request.Hostname.empty() && request.Hostname.size() <= 256 &&
         request.Version.size() <= 64 && OneOf(request.OS, {"linux", "windows", "darwin"}) &&
         OneOf(request.Arch, {"amd64", "arm64"});
}

}  // namespace

// Exactly 64 hex digits in either case. Each char goes through unsigned char so bytes above 127
// stay in isxdigit's valid range.
bool validID(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Fixed-window limiter: the window opens at the first request after the previous one expired.
bool Server::takeActivationSlot() {
  std::lock_guard hold(rateMu);
  auto now = std::chrono::steady_clock::now();
  // A new window opens on the first call ever or once more than 60 s have passed. Requests at 0 s
  // and 61 s fall in separate windows, while a 121st request inside one window is refused.
  if (!rateStart || now - *rateStart > kActivationWindow) {
    rateStart = now;
    rateCount = 0;
  }
  // Refused calls still increment rateCount, so they keep counting against the current window.
  return ++rateCount <= kActivationsPerWindow;
}

void Server::activateRoute(const http::Request& request, http::Response& response) {
  // The slot is taken before the body is parsed, so malformed requests use up slots too.
  if (!takeActivationSlot()) return fail(response, 429, "activation rate limit");
  Activation activation;
  if (!read(request, activation)) return fail(response, 400, "invalid JSON");
  auto activated = activate(activation);
  if (!activated) return fail(response, 403, activated.error().message());
  reply(response, 200, *activated);
}

Result<ActivationResponse> Server::activate(const Activation& request) {
  if (!ValidIdentity(request)) return Fail("invalid device");
  std::lock_guard hold(mu);
  auto known = state_.Devices->find(request.DeviceID);
  // Capacity counts only new IDs, so a known device may activate again when the table is full.
  if (known == state_.Devices->end() && state_.Devices->size() >= kMaxDevices) {
    return Fail("server device capacity reached");
  }
  if (known != state_.Devices->end() && known->second.Revoked) return Fail("device is revoked");

  // Only the hash of the secret is stored; the plain secret leaves once, inside the "ID.secret"
  // token returned to the device.
  std::string secret = secure::Random();
  Device record{request.DeviceID, secure::Hash(secret), request.Hostname, request.OS,
                request.Arch,     request.Version,      Instant::Now(),   false};
  if (auto stored = putDevice(record); !stored) return Fail(stored.error());
  return ActivationResponse{request.DeviceID + "." + secret};
}

// Callers must hold mu, because the result points into state_.Devices. It parses "Bearer <64-hex
// id>.<64-char secret>", rejects revoked devices, and compares SHA-256 of the secret with the
// stored hash in constant time.
const Device* Server::device(const http::Request& request) const {
  std::string authorization(request.headers.Get("Authorization"));
  constexpr std::string_view kScheme = "Bearer ";
  if (!authorization.starts_with(kScheme)) return nullptr;
  std::string_view token = std::string_view(authorization).substr(kScheme.size());
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return nullptr;
  std::string_view id = token.substr(0, dot);
  std::string_view secret = token.substr(dot + 1);
  if (!validID(id) || secret.size() != 64) return nullptr;
  auto found = state_.Devices->find(std::string(id));
  if (found == state_.Devices->end() || found->second.Revoked) return nullptr;
  if (!secure::ConstantTimeEqual(secure::Hash(secret), found->second.TokenHash)) return nullptr;
  return &found->second;
}

}  // namespace velko::server
