// The scripted HTTP server over TLS, for the update tests. Its certificate is issued, when
// the server is made, by a certificate authority of its own made with the openssl tool in
// a fresh temporary directory; only a client that trusts caFile() accepts it, so nothing
// else on the machine trusts it.
//
// Scripting, recording and threads as in platform/http_server_testing.h; the update tests
// script it with routes. Destroying the server stops it and removes its files.
#pragma once

#include <filesystem>
#include <memory>

#include "base/temp_dir.h"
#include "platform/http_server_testing.h"

namespace platform {

using HttpsRoute = RoutedReply;
using HttpsRequest = RecordedRequest;

class HttpsServer : public ScriptedHttpServer {
 public:
  // With `authority`, the server's certificate is issued by that server's authority.
  explicit HttpsServer(const HttpsServer* authority = nullptr);

  // The PEM certificate of the server's authority.
  std::filesystem::path caFile() const;
  // Another authority's certificate, which did not issue the server's.
  std::filesystem::path otherCaFile() const;

 private:
  explicit HttpsServer(std::unique_ptr<base::TempDir> dir);

  std::unique_ptr<base::TempDir> dir_;
};

}  // namespace platform
