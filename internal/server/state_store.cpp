// The state store: every change of the persisted state goes through mutate,
// which changes a private copy, writes it durably, and only then swaps it in.
#include "server/server.h"

namespace velko::server {

Result<void> Server::mutate(const std::function<Result<void>(State&)>& change) {
  // Value semantics make the copy deep: it shares no map, list or text with state_.
  State working = state_;
  if (auto changed = change(working); !changed) return changed;
  // The same bytes as WriteJSON of the working copy, re-encoding only the changed records.
  auto text = stateText_.Render(state_, working);
  if (!text) return Fail(text.error());
  if (auto written = secure::AtomicWrite(path("state.json"), *text, 0600); !written) return written;
  state_ = std::move(working);
  stateText_.Commit();
  return {};
}

Result<void> Server::putDevice(const Device& record) {
  return mutate([&](State& s) -> Result<void> {
    (*s.Devices)[record.ID] = record;
    return {};
  });
}

Result<void> Server::revokeDevice(const std::string& id) {
  return mutate([&](State& s) -> Result<void> {
    auto found = s.Devices->find(id);
    if (found == s.Devices->end()) return Fail("not found");
    found->second.Revoked = true;
    return {};
  });
}

Result<void> Server::appendEvents(const std::vector<Event>& batch) {
  return mutate([&](State& s) -> Result<void> {
    if (!s.Events) s.Events.emplace();
    auto& events = *s.Events;
    events.insert(events.end(), batch.begin(), batch.end());
    if (events.size() > kMaxEvents) events.erase(events.begin(), events.end() - kMaxEvents);
    return {};
  });
}

}  // namespace velko::server
