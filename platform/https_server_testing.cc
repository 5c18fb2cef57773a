/*
 * Makes the certificate files with the openssl command and starts the inherited TLS server from
 * them. The public constructor has a directory filled first, with two new authorities or with
 * copies from another server, then signs a new server certificate with "ca" and delegates to the
 * private constructor, which loads it and keeps the directory. The order matters, because signing
 * reads the authority's files and the base class reads the server's.
 */
#include "platform/https_server_testing.h"

#include <string>

#include "update_helper/update_testing.h"

namespace platform {
namespace {

// A self-signed authority: "{name}.pem" and "{name}.key" in `dir`.
void makeAuthority(const std::filesystem::path& dir, const std::string& name) {
  update_helper::runTool({"openssl",
                          "req",
                          "-x509",
                          "-newkey",
                          "ec",
                          "-pkeyopt",
                          "ec_paramgen_curve:prime256v1",
                          "-nodes",
                          "-days",
                          "2",
                          "-subj",
                          "/CN=Korvi test authority " + name,
                          "-addext",
                          "basicConstraints=critical,CA:TRUE",
                          "-addext",
                          "keyUsage=critical,keyCertSign,cRLSign",
                          "-keyout",
                          (dir / (name + ".key")).string(),
                          "-out",
                          (dir / (name + ".pem")).string()});
}

// The server's certificate for 127.0.0.1, issued by the authority "ca".
void makeServerCertificate(const std::filesystem::path& dir) {
  update_helper::runTool({"openssl", "req", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
                          "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                          (dir / "server.key").string(), "-out", (dir / "server.csr").string()});
  // The address sits in the request as a subjectAltName, and openssl x509 drops a request's
  // extensions unless told to copy them. Without it, clients that check the address would refuse
  // the certificate.
  update_helper::runTool({"openssl", "x509", "-req", "-in", (dir / "server.csr").string(), "-CA",
                          (dir / "ca.pem").string(), "-CAkey", (dir / "ca.key").string(),
                          "-set_serial", "1", "-days", "2", "-copy_extensions", "copy", "-out",
                          (dir / "server.pem").string()});
}

// A fresh directory with both authorities (made, or copied from `authority`'s) and the
// server's certificate.
std::unique_ptr<base::TempDir> makeCertificates(const std::filesystem::path* authority) {
  auto dir = std::make_unique<base::TempDir>("korvi-https");
  if (authority != nullptr) {
    // The private key of "ca" is needed to sign below. Nothing is signed with "other", so only its
    // certificate is copied.
    for (const char* file : {"ca.pem", "ca.key", "other.pem"}) {
      std::filesystem::copy_file(*authority / file, dir->path() / file);
    }
  } else {
    makeAuthority(dir->path(), "ca");
    makeAuthority(dir->path(), "other");
  }
  makeServerCertificate(dir->path());
  return dir;
}

}  // namespace

// The other server's path is used only while the files are copied, so that server need not outlive
// this one.
HttpsServer::HttpsServer(const HttpsServer* authority)
    : HttpsServer(makeCertificates(authority != nullptr ? &authority->dir_->path() : nullptr)) {}

// The base class is initialised before dir_, so the paths are taken from the parameter before it
// is moved from.
HttpsServer::HttpsServer(std::unique_ptr<base::TempDir> dir)
    : ScriptedHttpServer(ServerCertificate{dir->path() / "server.pem", dir->path() / "server.key"}),
      dir_(std::move(dir)) {}

std::filesystem::path HttpsServer::caFile() const {
  return dir_->path() / "ca.pem";
}

std::filesystem::path HttpsServer::otherCaFile() const {
  return dir_->path() / "other.pem";
}

}  // namespace platform
