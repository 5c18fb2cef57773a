// The built-in page: files built from ui/ and assets/, Brotli-compressed at build time and
// compiled into the program (the generated embedded_assets.cc), expanded when the web view
// asks for them under our own scheme. Nothing is read from disk at run time.
//
// HTML answers carry the content security policy; every answer carries its media type.
// The page's document is served in the theme setPageTheme() names (its data-theme
// attribute), so that its first frame already has the user's colours.
// serve() is plain C++ (tests call it directly); attach() wires it to a web context.
// Owned by HostApp for the whole run; serve() may be called from any thread while no page
// theme is set, and from the interface thread (where the scheme callbacks run) once one is.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace host {

struct EmbeddedAsset {
  std::string_view path;      // "/index.html", "/assets/main.js", ...
  std::string_view mimeType;  // "text/html", ...
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // expanded size
};

// The table compiled into the program.
std::span<const EmbeddedAsset> embeddedAssets();

// The page's policy; `scriptHashSources` are the hash sources of the injected scripts.
std::string contentSecurityPolicy(const std::vector<std::string>& scriptHashSources);

class AssetServer {
 public:
  struct Response {
    int status = 200;
    std::string mimeType;
    std::string body;
    std::optional<std::string> contentSecurityPolicy;  // HTML answers only
  };

  AssetServer(std::span<const EmbeddedAsset> assets, std::string contentSecurityPolicy);

  // `path` is the request's path ("/" means "/index.html"); an unknown path answers 404.
  Response serve(std::string_view path) const;

  // The expanded bytes of one file, or nullopt. Throws std::runtime_error when the stored
  // data does not expand to its recorded size.
  std::optional<std::string> file(std::string_view path) const;

  // Registers our scheme on `context` (secure, CORS-enabled) answered by serve().
  void attach(WebKitWebContext* context) const;

  // The theme ("dark" or "light") the page's document is served in, asked at each request
  // of it; without one the document's own ("dark").
  void setPageTheme(std::function<std::string()> theme) { pageTheme_ = std::move(theme); }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::string policy_;
  std::function<std::string()> pageTheme_;
};

}  // namespace host
