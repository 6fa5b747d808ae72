/*
 * Declares the persisted server state and the request and reply records, mapping each onto JSON
 * keys through json_fields specializations of key and member pairs. State holds the device map
 * keyed by ID and the event list. Both are optional so that a missing key can be told apart from
 * an empty one. Device and Event compare member by member. Members declared with omit_empty drop
 * out of the encoded JSON when empty, which is how status replies hide token hashes.
 */
#pragma once
// The persisted state of the server and the small records of the HTTP API.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "secure/json.h"

namespace velko::server {

using secure::Instant;

// One enrolled device.
struct Device {
  // Key in State::Devices and the first half of the device token; activate accepts only 64 hex
  // digits here.
  std::string ID;
  std::string TokenHash;  // SHA-256 of the token's secret; left out when empty
  std::string Hostname;
  std::string OS;
  std::string Arch;
  std::string Version;
  // Set to the time activate wrote the record.
  Instant LastSeen;
  // Once true, device() rejects the token and activate refuses to enroll the ID again.
  bool Revoked = false;
  friend bool operator==(const Device&, const Device&) = default;
};

// One security event reported by a device.
struct Event {
  std::string Program;
  std::string Message;
  std::string Level;
  // Written even when default, like Type, because both use field rather than omit_empty.
  Instant Time;
  // Never trusted from the client: events() overwrites it with the authenticated sender's ID.
  std::string DeviceID;
  std::string Type;
  std::string Path;
  std::string Name;
  std::string SHA256;
  std::string Action;
  std::string Detail;
  friend bool operator==(const Event&, const Event&) = default;
};

// The content of "state.json". A missing "devices" object is refused at open;
// a missing "events" list reads as no events and is written back as null.
struct State {
  // Keyed by device ID; std::map ordering makes the status reply list devices sorted by ID.
  std::optional<std::map<std::string, Device>> Devices;
  std::optional<std::vector<Event>> Events;
};

// Enrollment request and reply.
struct Activation {
  std::string DeviceID;
  std::string Hostname;
  std::string OS;
  std::string Arch;
  std::string Version;
};
struct ActivationResponse {
  std::string Token;
};

struct RevokeRequest {
  std::string DeviceID;
};
struct MaintenanceRequest {
  std::string DeviceID;
  std::string Action;
};

// Replies assembled from named values list their members in byte order of the names.
struct ErrorReply {
  std::string Error;
};
struct HealthReply {
  std::string Status;
  std::string Version;
};
struct AcceptedReply {
  // Number of events appended from one batch, from 0 to 100.
  int64_t Accepted = 0;
};
struct RevokedReply {
  bool Revoked = false;
};
struct SequenceReply {
  // Sequence of the definitions just published.
  uint64_t Sequence = 0;
};
struct StatusReply {
  // Copies of the stored devices with TokenHash cleared.
  std::vector<Device> Devices;
  // Optional like State::Events, so an absent event list passes through to the reply as null.
  std::optional<std::vector<Event>> Events;
};

}  // namespace velko::server

namespace velko::secure {

// token_hash is the only Device member that can be left out.
template <>
inline constexpr auto json_fields<server::Device> = std::tuple{
    field("id", &server::Device::ID),           omit_empty("token_hash", &server::Device::TokenHash),
    field("hostname", &server::Device::Hostname), field("os", &server::Device::OS),
    field("arch", &server::Device::Arch),       field("version", &server::Device::Version),
    field("last_seen", &server::Device::LastSeen), field("revoked", &server::Device::Revoked)};

// Only time and type are always written; every other event member is dropped when empty.
template <>
inline constexpr auto json_fields<server::Event> = std::tuple{
    omit_empty("program", &server::Event::Program), omit_empty("message", &server::Event::Message),
    omit_empty("level", &server::Event::Level),     field("time", &server::Event::Time),
    omit_empty("device_id", &server::Event::DeviceID), field("type", &server::Event::Type),
    omit_empty("path", &server::Event::Path),       omit_empty("name", &server::Event::Name),
    omit_empty("sha256", &server::Event::SHA256),   omit_empty("action", &server::Event::Action),
    omit_empty("detail", &server::Event::Detail)};

// Both keys use field, so both are always written, and an empty optional is written as null.
template <>
inline constexpr auto json_fields<server::State> =
    std::tuple{field("devices", &server::State::Devices), field("events", &server::State::Events)};

template <>
inline constexpr auto json_fields<server::Activation> = std::tuple{
    field("device_id", &server::Activation::DeviceID), field("hostname", &server::Activation::Hostname),
    field("os", &server::Activation::OS), field("arch", &server::Activation::Arch), field("version", &server::Activation::Version)};
template <>
inline constexpr auto json_fields<server::ActivationResponse> = std::tuple{field("token", &server::ActivationResponse::Token)};
template <>
inline constexpr auto json_fields<server::RevokeRequest> = std::tuple{field("device_id", &server::RevokeRequest::DeviceID)};
template <>
inline constexpr auto json_fields<server::MaintenanceRequest> =
    std::tuple{field("device_id", &server::MaintenanceRequest::DeviceID), field("action", &server::MaintenanceRequest::Action)};
template <>
inline constexpr auto json_fields<server::ErrorReply> = std::tuple{field("error", &server::ErrorReply::Error)};
template <>
inline constexpr auto json_fields<server::HealthReply> =
    std::tuple{field("status", &server::HealthReply::Status), field("version", &server::HealthReply::Version)};
template <>
inline constexpr auto json_fields<server::AcceptedReply> = std::tuple{field("accepted", &server::AcceptedReply::Accepted)};
template <>
inline constexpr auto json_fields<server::RevokedReply> = std::tuple{field("revoked", &server::RevokedReply::Revoked)};
template <>
inline constexpr auto json_fields<server::SequenceReply> = std::tuple{field("sequence", &server::SequenceReply::Sequence)};
template <>
inline constexpr auto json_fields<server::StatusReply> =
    std::tuple{field("devices", &server::StatusReply::Devices), field("events", &server::StatusReply::Events)};

}  // namespace velko::secure
