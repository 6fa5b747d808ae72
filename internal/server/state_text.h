#pragma once
// The text of "state.json", rebuilt after each change from the kept indented
// text of every record the change did not touch. A state write then costs about
// a copy of the bytes instead of a full encoding of 10000 devices and 1000 events.

#include <memory>
#include <string>
#include <vector>

#include "server/records.h"

namespace velko::server {

class StateText {
 public:
  // The exact bytes WriteJSON writes for `next` (indented, one final line feed),
  // reusing the text of records equal to those of `previous`, which must be the
  // state this object last rendered or committed. Changes nothing here.
  Result<std::string> Render(const State& previous, const State& next);
  // Keeps the record texts of the last Render for the next change.
  void Commit() { committed_ = std::move(pending_); }

 private:
  using Fragment = std::shared_ptr<const std::string>;
  struct Fragments {
    std::vector<Fragment> devices;  // in the map's key order
    std::vector<Fragment> events;   // in list order
  };
  Fragments committed_;
  Fragments pending_;
  size_t last_size_ = 0;  // sizes the next text's buffer
};

}  // namespace velko::server
