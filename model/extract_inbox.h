// Where pages posted by the browser extension reach the interface: the host event
// "korvi://extract". The extract endpoint (host/) hands each accepted page to deliver();
// the shell listens for it.
//
// Thread rules: every member is called on the interface thread. The endpoint runs on other
// threads and gets there through base::post, which keeps the order in which pages were
// accepted. One instance lives for the whole run, shared between the endpoint and the shell.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

#include "model/types.h"

namespace model {

inline constexpr std::string_view kExtractEvent = "korvi://extract";

class ExtractInbox {
 public:
  using Listener = std::function<void(const ExtractPayload&)>;

  // Adds a listener and returns its subscription number (never 0).
  std::uint64_t listen(Listener listener);
  // Ends a subscription; unknown numbers are ignored.
  void unlisten(std::uint64_t id);

  // Gives `page` to every current listener, oldest subscription first. A listener may
  // listen or unlisten while it runs; the change applies from the next page. A listener
  // that throws is logged (without the page) and the others still run. Pages that arrive
  // with nobody listening are dropped, as an event sent to no subscriber is.
  void deliver(const ExtractPayload& page);

 private:
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace model
