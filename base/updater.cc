/*
 * Builds the JSON form of an available update and of one download progress event; each call
 * returns a new object made only from its argument.
 */
#include "base/updater.h"

namespace base {

OrderedJson toJson(const UpdateInfo& info) {
  OrderedJson out = OrderedJson::object();
  out["rid"] = info.rid;
  out["currentVersion"] = info.currentVersion;
  out["version"] = info.version;
  // Presence decides, not content: an empty text stays an empty string, and the key exists either
  // way.
  out["date"] = info.date ? OrderedJson(*info.date) : OrderedJson(nullptr);
  out["body"] = info.body ? OrderedJson(*info.body) : OrderedJson(nullptr);
  out["rawJson"] = info.rawJson;
  return out;
}

OrderedJson toJson(const UpdateEvent& event) {
  OrderedJson out = OrderedJson::object();
  switch (event.kind) {
    case UpdateEvent::Kind::kStarted:
      out["event"] = "Started";
      out["data"] = {{"contentLength", event.contentLength ? OrderedJson(*event.contentLength)
                                                           : OrderedJson(nullptr)}};
      break;
    case UpdateEvent::Kind::kProgress:
      out["event"] = "Progress";
      out["data"] = {{"chunkLength", event.chunkLength}};
      break;
    case UpdateEvent::Kind::kFinished:
      // This kind has no "data" member, so a reader must look at "event" first.
      out["event"] = "Finished";
      break;
  }
  return out;
}

}  // namespace base
