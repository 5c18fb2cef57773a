#include "platform/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "base/app_info.h"
#include "base/runtime.h"

namespace platform {
namespace {

// libcurl, bound when the first request is sent rather than when the program starts: with
// the libraries under it (TLS, Kerberos, LDAP, SSH...) it is some 30 shared objects, which
// would more than double the start of every command that never sends a request. The
// library stays loaded for the rest of the run.
struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

template <typename F>
void bind(void* library, const char* name, F& function) {
  void* symbol = dlsym(library, name);
  if (!symbol) throw std::runtime_error(std::string("libcurl has no ") + name);
  function = reinterpret_cast<F>(symbol);
}

// Loads and initialises libcurl once; later calls answer the same table. Throws HttpError
// kConnection when the library cannot be had.
const CurlLibrary& curl() {
  static const CurlLibrary* loaded = [] {
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) return static_cast<const CurlLibrary*>(nullptr);
    static CurlLibrary api{};
    try {
      bind(library, "curl_global_init", api.global_init);
      bind(library, "curl_easy_init", api.easy_init);
      bind(library, "curl_easy_setopt", api.easy_setopt);
      bind(library, "curl_easy_perform", api.easy_perform);
      bind(library, "curl_easy_getinfo", api.easy_getinfo);
      bind(library, "curl_easy_cleanup", api.easy_cleanup);
      bind(library, "curl_easy_strerror", api.easy_strerror);
      bind(library, "curl_slist_append", api.slist_append);
      bind(library, "curl_slist_free_all", api.slist_free_all);
    } catch (const std::runtime_error&) {
      return static_cast<const CurlLibrary*>(nullptr);
    }
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return static_cast<const CurlLibrary*>(nullptr);
    return static_cast<const CurlLibrary*>(&api);
  }();
  if (!loaded) {
    throw base::HttpError(base::HttpError::Kind::kConnection,
                          std::string("cannot load ") + kCurlLibrary);
  }
  return *loaded;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct Transfer {
  const base::HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  base::HttpResponse response;
  bool tooLarge = false;
  bool headSeen = false;
  base::HttpBodySink sink;
  std::exception_ptr callbackError;  // thrown by the request's own callbacks

  // The caller's onHead, once, when the head of the final answer is complete: at the first
  // piece of its body, or at the end of a transfer without one. Interim answers (100, a
  // proxy's CONNECT) never reach it.
  void seeHead() {
    if (headSeen || !request->onHead) return;
    headSeen = true;
    long status = 0;
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    sink = request->onHead(status, response.headers);
  }
};

// libcurl calls these on the worker thread; neither may throw.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  try {
    transfer->seeHead();
    if (transfer->sink) {
      transfer->sink(std::string_view(data, bytes));
      return bytes;
    }
  } catch (...) {
    transfer->callbackError = std::current_exception();
    return 0;  // aborts the transfer
  }
  if (transfer->response.body.size() + bytes > CurlHttp::kMaxResponseBytes) {
    transfer->tooLarge = true;
    return 0;  // aborts the transfer
  }
  try {
    transfer->response.body.append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  try {
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      // A new status line: an interim answer (100, a proxy's CONNECT) came before; keep
      // only the headers of the final one.
      transfer->response.headers.clear();
      return bytes;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return bytes;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer->response.headers.emplace_back(std::move(name), std::string(value));
  } catch (...) {
    return 0;
  }
  return bytes;
}

void check(CURLcode code) {
  if (code != CURLE_OK) {
    throw base::HttpError(base::HttpError::Kind::kConnection, curl().easy_strerror(code));
  }
}

base::HttpResponse perform(const base::HttpRequest& request) {
  const CurlLibrary& api = curl();
  Easy easy(api.easy_init());
  if (!easy) throw base::HttpError(base::HttpError::Kind::kConnection, "cannot start a transfer");
  CURL* handle = easy.get();
  Transfer transfer;
  transfer.request = &request;
  transfer.handle = handle;
  char errorText[CURL_ERROR_SIZE] = {};

  HeaderList headers;
  auto addHeader = [&](const std::string& line) {
    curl_slist* grown = api.slist_append(headers.get(), line.c_str());
    if (grown == nullptr)
      throw base::HttpError(base::HttpError::Kind::kConnection, "out of memory");
    (void)headers.release();
    headers.reset(grown);
  };
  for (const auto& [name, value] : request.headers) addHeader(name + ": " + value);
  // Without this libcurl waits for a "100 Continue" before sending larger bodies.
  addHeader("Expect:");

  check(api.easy_setopt(handle, CURLOPT_URL, request.url.c_str()));
  check(api.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  check(api.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  check(api.easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText));
  check(api.easy_setopt(
      handle, CURLOPT_USERAGENT,
      (std::string(base::kProductName) + "/" + std::string(base::kVersion)).c_str()));
  // A streamed body goes to its sink as sent, so that its pieces add up to its length.
  if (!request.onHead) check(api.easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, ""));
  if (request.extraCaFile) {
    // libcurl keeps its default directory of system authorities (CURLOPT_CAPATH) beside
    // the file named here, so this adds to the system's trust rather than replacing it.
    check(api.easy_setopt(handle, CURLOPT_CAINFO, request.extraCaFile->c_str()));
  }
  if (request.stallTimeout) {
    check(api.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
    check(api.easy_setopt(
        handle, CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(std::max<std::int64_t>(1, request.stallTimeout->count()))));
  }
  check(api.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
  if (request.method == "GET") {
    check(api.easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  } else {
    if (request.method != "POST") {
      check(api.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
    check(api.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size())));
    check(api.easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data()));
  }
  if (request.timeout) {
    check(api.easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                           static_cast<long>(std::max<std::int64_t>(1, request.timeout->count()))));
  }
  check(api.easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody));
  check(api.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
  check(api.easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader));
  check(api.easy_setopt(handle, CURLOPT_HEADERDATA, &transfer));

  CURLcode result = api.easy_perform(handle);
  if (transfer.callbackError) std::rethrow_exception(transfer.callbackError);
  if (result == CURLE_OPERATION_TIMEDOUT) {
    throw base::HttpError(base::HttpError::Kind::kTimeout, "the request timed out");
  }
  if (transfer.tooLarge) {
    throw base::HttpError(base::HttpError::Kind::kConnection, "the answer is too large");
  }
  if (result != CURLE_OK) {
    // The error buffer may name the host and port, never a path, header or body.
    std::string detail = api.easy_strerror(result);
    if (errorText[0] != '\0') detail += std::string(": ") + errorText;
    throw base::HttpError(base::HttpError::Kind::kConnection, detail);
  }
  api.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  transfer.seeHead();
  return std::move(transfer.response);
}

}  // namespace

base::Task<base::HttpResponse> CurlHttp::send(base::HttpRequest request) {
  return base::onWorker([request = std::move(request)] { return perform(request); });
}

}  // namespace platform
