// A page posted by the browser extension, and the signal on which such pages reach the
// interface (the host event "korvi://extract").
//
// The extract endpoint (platform/) accepts a page on one of its own threads and hands it to
// the interface thread; the program's start-up code emits it on one ExtractPages signal that
// lives for the whole run, and the shell subscribes there. A page that arrives while nobody
// is subscribed is dropped, as an event sent to no subscriber is. Interface thread only.
#pragma once

#include <optional>
#include <string>

#include "base/signal.h"

namespace base {

struct ExtractPayload {
  std::string html;
  std::optional<std::string> source_url;
  std::optional<std::string> source_title;

  bool operator==(const ExtractPayload&) const = default;
};

using ExtractPages = Signal<const ExtractPayload&>;

}  // namespace base
