/*
 * Answers requests for the built-in page from a table of compressed files in memory. A request
 * enters through the scheme callback, is looked up and expanded by path, gets its policy and theme
 * if it is the page, and leaves as a WebKit response with headers. Errors thrown on the way become
 * a 500 answer at the callback. The table and the server itself are only referred to, so both must
 * outlive the web context's use of them.
 */
#include "host/asset_server.h"

#include <brotli/decode.h>
#include <webkit2/webkit2.h>

#include <stdexcept>

#include "base/log.h"
#include "platform/gobject_ptr.h"
#include "ui/command_bridge.h"

namespace host {
namespace {

void answer(WebKitURISchemeRequest* request, const AssetServer::Response& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  auto stream = platform::adopt(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes, and g_bytes_new copied the body, so neither
  // this reference nor `response` is needed afterwards.
  g_bytes_unref(bytes);
  auto reply = platform::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply.get(), response.mimeType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.mimeType.c_str());
  // Tells the web view to trust the declared type and not guess one from the content.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (response.contentSecurityPolicy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                response.contentSecurityPolicy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

}  // namespace

std::string contentSecurityPolicy(const std::vector<std::string>& scriptHashSources) {
  std::string scripts = "'self'";
  // Each source must come with its quotes, as in 'sha256-...'; one source gives "script-src 'self'
  // 'sha256-...'". With none, inline scripts are refused.
  for (const auto& source : scriptHashSources) scripts += " " + source;
  // The page talks only to the host: model providers and the update service are reached
  // by the C++ core, so connect-src names no network origin.
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; connect-src 'self'; "
         "object-src "
         "'none'; base-uri 'self'; frame-ancestors 'none'";
}

AssetServer::AssetServer(std::span<const EmbeddedAsset> assets, std::string contentSecurityPolicy)
    : assets_(assets), policy_(std::move(contentSecurityPolicy)) {}

std::optional<std::string> AssetServer::file(std::string_view path) const {
  for (const auto& asset : assets_) {
    if (asset.path != path) continue;
    std::string out(asset.size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written. Data that
    // expands beyond the recorded size makes the decoder fail, and data that falls short is caught
    // by comparing the sizes.
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
      throw std::runtime_error("built-in file " + std::string(path) + " is damaged");
    }
    return out;
  }
  return std::nullopt;
}

AssetServer::Response AssetServer::serve(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : assets_) {
    if (asset.path != path) continue;
    // The path was just matched in the same table, so file() returns a value here or throws for
    // damaged data.
    Response response{200, std::string(asset.mimeType), *file(path), std::nullopt};
    if (asset.mimeType == "text/html") response.contentSecurityPolicy = policy_;
    if (path == "/index.html" && pageTheme_) {
      constexpr std::string_view kDefault = "data-theme=\"dark\"";
      // Only the first occurrence is replaced; a page without this exact text is served unchanged.
      if (auto at = response.body.find(kDefault); at != std::string::npos) {
        response.body.replace(at, kDefault.size(), "data-theme=\"" + pageTheme_() + "\"");
      }
    }
    return response;
  }
  return Response{404, "text/plain", "not found: " + std::string(path), std::nullopt};
}

void AssetServer::attach(WebKitWebContext* context) const {
  std::string scheme(ui::kPageScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        // `self` is the plain pointer registered below, so the server must not be moved or
        // destroyed while the context can still call back.
        const auto* server = static_cast<const AssetServer*>(self);
        // An exception must not unwind into WebKit's C code, so it is logged and answered as a
        // 500.
        try {
          answer(request, server->serve(webkit_uri_scheme_request_get_path(request)));
        } catch (const std::exception& e) {
          base::hostLog(e.what());
          answer(request, Response{500, "text/plain", e.what(), std::nullopt});
        }
      },
      const_cast<AssetServer*>(this), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace host
