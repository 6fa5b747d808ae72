/*
 * Produces the text of "state.json" after a change by splicing together per-record fragments,
 * reusing the committed fragment of every record that compares equal to its counterpart in the
 * previous state and encoding only the rest. Render pairs devices by a forward merge over both
 * sorted maps and pairs events by the offset EventOffset finds. Render collects each fragment it
 * uses in pending_, in output order. Commit then makes pending_ the cache for the next call.
 * Render must therefore receive as `previous` the state whose fragments were last committed, and
 * Commit must only follow a Render whose text was actually written.
 */
#include "server/state_text.h"

#include "secure/secure.h"

namespace velko::server {
namespace {

// Records sit two levels deep in the state document: their own line breaks get four more spaces.
constexpr std::string_view kRecordIndent = "    ";

using Fragment = std::shared_ptr<const std::string>;

// Encodes one record indented and adds four spaces after every line feed, so its inner lines sit
// at record depth; "{\n  \"a\": 1\n}" becomes "{\n      \"a\": 1\n    }", and the first line gets
// its indent from the caller.
template <class T>
Result<Fragment> RecordText(const T& record) {
  auto text = secure::EncodeIndented(record);
  if (!text) return Fail(text.error());
  std::string indented;
  // The extra eighth reserves room for the inserted indent spaces, so the buffer seldom has to
  // grow.
  indented.reserve(text->size() + text->size() / 8);
  for (char c : *text) {  // JSON text escapes line feeds inside strings, so each one is layout
    indented += c;
    if (c == '\n') indented += kRecordIndent;
  }
  return std::make_shared<const std::string>(std::move(indented));
}

// Position in `previous` of the record that `next[0]` continues; events are only appended and trimmed.
size_t EventOffset(const std::vector<Event>& previous, const std::vector<Event>& next) {
  // An empty result list needs no offset; an empty previous list skips the search and returns 0,
  // which equals previous.size().
  if (next.empty()) return 0;
  // If the log was trimmed back to its old length, next[0] sits at previous.size() - next.size()
  // or later. Example: 1000 old events, 10 appended, trimmed to 1000 gives expected 0, and the
  // search then finds the match at 10.
  size_t expected = previous.size() > next.size() ? previous.size() - next.size() : 0;
  for (size_t d = 0; d < previous.size(); ++d) {
    // The search starts at the expected position and wraps modulo the list length. It takes the
    // first equal event, so a duplicate event can yield a wrong offset. This only costs reuse,
    // because Render still compares every event before reusing its text.
    size_t candidate = (expected + d) % previous.size();
    if (previous[candidate] == next.front()) return candidate;
  }
  // Returning previous.size() means that no event is reused.
  return previous.size();
}

}  // namespace

Result<std::string> StateText::Render(const State& previous, const State& next) {
  static const std::map<std::string, Device> kNoDevices;
  static const std::vector<Event> kNoEvents;
  const auto& old_devices = previous.Devices ? *previous.Devices : kNoDevices;
  const auto& old_events = previous.Events ? *previous.Events : kNoEvents;
  // The cache is trusted only if the committed fragment counts match the previous record counts.
  // Otherwise every record is re-encoded.
  bool devices_cached = committed_.devices.size() == old_devices.size();
  bool events_cached = committed_.events.size() == old_events.size();

  // pending_ is rebuilt from scratch on every call, and committed_ stays untouched until Commit,
  // so a failed render leaves the cache valid.
  pending_ = {};
  std::string out;
  // The buffer is sized from the previous output plus a sixteenth.
  out.reserve(last_size_ + last_size_ / 16);
  out += "{\n  \"devices\": ";
  if (!next.Devices) {
    out += "null";
  } else if (next.Devices->empty()) {
    out += "{}";
  } else {
    out += "{\n";
    auto old = old_devices.begin();
    size_t old_index = 0;
    for (const auto& [id, record] : *next.Devices) {
      while (old != old_devices.end() && old->first < id) ++old, ++old_index;
      // Text is reused only for the same key holding an equal record, and a new or changed device
      // is re-encoded.
      bool unchanged = devices_cached && old != old_devices.end() && old->first == id && old->second == record;
      auto text = unchanged ? Result<Fragment>(committed_.devices[old_index]) : RecordText(record);
      if (!text) return Fail(text.error());
      auto key = secure::EncodeCompact(id);
      if (!key) return Fail(key.error());
      if (!pending_.devices.empty()) out += ",\n";
      out.append(kRecordIndent).append(*key).append(": ").append(**text);
      pending_.devices.push_back(std::move(*text));
    }
    out += "\n  }";
  }

  out += ",\n  \"events\": ";
  // A null list is written as null and an empty one as [], matching how the devices map is
  // written.
  if (!next.Events) {
    out += "null";
  } else if (next.Events->empty()) {
    out += "[]";
  } else {
    out += "[\n";
    size_t offset = EventOffset(old_events, *next.Events);
    for (size_t i = 0; i < next.Events->size(); ++i) {
      const Event& event = (*next.Events)[i];
      // Each event is compared before reuse, so a misjudged offset only causes re-encoding and
      // never wrong text.
      bool unchanged = events_cached && offset + i < old_events.size() && old_events[offset + i] == event;
      auto text = unchanged ? Result<Fragment>(committed_.events[offset + i]) : RecordText(event);
      if (!text) return Fail(text.error());
      if (i > 0) out += ",\n";
      out.append(kRecordIndent).append(**text);
      pending_.events.push_back(std::move(*text));
    }
    out += "\n  ]";
  }
  out += "\n}\n";
  // The size limit is checked before last_size_ is updated, so a rejected render does not inflate
  // the next reservation.
  if (out.size() > secure::kJSONFileLimit) return Fail("JSON file too large");
  last_size_ = out.size();
  return out;
}

}  // namespace velko::server
