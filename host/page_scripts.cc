#include "host/page_scripts.h"

#include <glib.h>

#include <array>

#include "base/json.h"
#include "platform/gobject_ptr.h"
#include "ui/command_bridge.h"

namespace host {
namespace {

// window.__korvi.invoke(cmd, args) posts {key, cmd, args} as JSON text and resolves with
// the parsed result; a refusal or failure rejects with the error text itself (a string).
// Arguments that cannot be sent (a cycle, a BigInt) reject the same way rather than
// throwing at the caller. The key stays in this closure; the page never handles it.
constexpr std::string_view kBridgeScript = R"JS((function () {
  var key = @KEY@;
  var port = window.webkit.messageHandlers[@HANDLER@];
  function invoke(cmd, args) {
    return new Promise(function (resolve) {
      resolve(port.postMessage(JSON.stringify({ key: key, cmd: cmd, args: args === undefined ? {} : args })));
    }).then(
      function (reply) { return JSON.parse(reply); },
      function (error) { throw error && error.message !== undefined ? error.message : String(error); });
  }
  Object.defineProperty(window, "__korvi", {
    value: Object.freeze({ os: "linux", scheme: @SCHEME@, invoke: invoke })
  });
})();)JS";

// Callbacks the page registers for host events; the host calls deliver() with the
// callback's number and the {event, id, payload} record.
constexpr std::string_view kEventScript = R"JS((function () {
  var callbacks = new Map();
  var next = 1;
  Object.defineProperty(window, "__korviEvents", {
    value: Object.freeze({
      register: function (fn) { var id = next++; callbacks.set(id, fn); return id; },
      unregister: function (id) { callbacks.delete(id); },
      deliver: function (id, record) { var fn = callbacks.get(id); if (fn) fn(record); }
    })
  });
})();)JS";

// A click on a link that would open a new window (target "_blank", or Ctrl/Shift held)
// goes to the desktop's handler instead, for web, mail and telephone addresses only.
// Listening on window in the bubble phase lets the page's own handlers cancel first.
constexpr std::string_view kExternalLinksScript = R"JS((function () {
  var schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath();
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.href) { link = node; break; }
    }
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try { url = new URL(link.href, window.location.href); } catch (e) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    window.__korvi.invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  });
})();)JS";

void replaceAll(std::string& text, std::string_view token, std::string_view value) {
  for (auto at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

}  // namespace

std::vector<std::string> pageScripts(std::string_view bridgeKey) {
  std::string bridge(kBridgeScript);
  replaceAll(bridge, "@KEY@", base::Json(std::string(bridgeKey)).dump());
  replaceAll(bridge, "@HANDLER@", base::Json(std::string(ui::kBridgeHandlerName)).dump());
  replaceAll(bridge, "@SCHEME@", base::Json(std::string(ui::kPageScheme)).dump());
  return {std::move(bridge), std::string(kEventScript), std::string(kExternalLinksScript)};
}

std::string scriptHashSource(std::string_view script) {
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  platform::GCharPtr encoded(g_base64_encode(digest.data(), length));
  return std::string("'sha256-") + encoded.get() + "'";
}

}  // namespace host
