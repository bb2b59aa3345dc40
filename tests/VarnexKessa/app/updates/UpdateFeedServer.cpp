/*
 * Makes the release side of an update: gzip tarballs with arbitrary entries, Ed25519 signatures,
 * and an HTTPS server on loopback. The server's constructor runs the openssl program for an
 * authority and a certificate, registers one handler for all GET paths, binds a port, and returns
 * once its thread is listening. Tests then fill a map from path to reply, and the handler looks
 * requests up in it under the same mutex, so replies can change between two requests. The
 * destructor stops the server first and then joins the thread.
 */
#include "tests/VarnexKessa/app/updates/UpdateFeedServer.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/Eventually.h"
#include "tests/support/ProgramRun.h"

namespace varnex::testing {

namespace fs = std::filesystem;

// The archive is written to a temporary file and read back whole; the folder goes when the
// function returns. Names, modes and targets are passed on as given, so "../x" or a mode of 04755
// ends up in the tarball.
kessa::Bytes tarball(const std::vector<TarEntry>& entries) {
  kessa::testing::TemporaryDirectory folder;
  const fs::path file = folder / "release.tar.gz";
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  if (archive_write_open_filename(writer, file.c_str()) != ARCHIVE_OK) {
    throw std::runtime_error("cannot write the tarball");
  }
  for (const TarEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, item.mode);
    archive_entry_set_mtime(entry, 1'700'000'000, 0);
    switch (item.type) {
      case 'd':
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case 'l':
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.target.c_str());
        break;
      case 'h':
        // A hard link is a regular file with a link target. It has no size and no data of its own,
        // since its bytes belong to the entry it names.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.target.c_str());
        break;
      case 'c':
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      default:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
    }
    archive_write_header(writer, entry);
    // Data may follow only a header that announced its size, which the switch above has set for
    // 'f'.
    if (item.type == 'f') archive_write_data(writer, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar and of the gzip stream. Read any earlier, the file would be
  // cut short.
  archive_write_close(writer);
  archive_write_free(writer);
  std::ifstream in(file, std::ios::binary);
  return kessa::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Key generation gives null on failure, which is turned into an exception, so an existing
// SigningKey always holds a key. The destructor frees it, which is why copying is ruled out in the
// header.
SigningKey::SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
  if (!key_) throw std::runtime_error("no Ed25519 key");
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

kessa::Bytes SigningKey::publicKey() const {
  // The raw key of 32 bytes, without a PEM or DER wrapping.
  kessa::Bytes raw(32);
  std::size_t size = raw.size();
  EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), raw.data(), &size);
  return raw;
}

kessa::Bytes SigningKey::sign(kessa::ByteView message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  kessa::Bytes signature(64);
  std::size_t size = signature.size();
  // No digest is named because Ed25519 does its own hashing. It also signs only in one call, so
  // there is no update step between this and EVP_DigestSign.
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_));
  EVP_DigestSign(context, signature.data(), &size, message.data(), message.size());
  EVP_MD_CTX_free(context);
  return signature;
}

UpdateFeedServer::UpdateFeedServer() {
  // An authority and a server certificate for 127.0.0.1 that it signed.
  const fs::path dir = folder_.path();
  authority_ = dir / "authority.pem";
  const auto run = [](const std::vector<std::string>& arguments) {
    const kessa::testing::ProgramResult result = kessa::testing::runProgram(arguments);
    if (result.status != 0) throw std::runtime_error("openssl failed: " + result.output);
  };
  // "-nodes" leaves the private key unencrypted, so openssl does not stop to ask for a passphrase.
  run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-days", "2", "-subj", "/CN=Update Test Authority", "-keyout",
       (dir / "authority.key").string(), "-out", authority_.string()});
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-subj", "/CN=127.0.0.1", "-keyout", (dir / "server.key").string(), "-out",
       (dir / "server.csr").string()});
  {
    // The inner block closes the file, and so flushes it, before openssl reads it. The address has
    // to be in subjectAltName, as that is where clients look for the name of the host.
    std::ofstream extensions(dir / "server.ext");
    extensions << "subjectAltName=IP:127.0.0.1\n";
  }
  run({"openssl", "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", authority_.string(),
       "-CAkey", (dir / "authority.key").string(), "-CAcreateserial", "-days", "2", "-extfile",
       (dir / "server.ext").string(), "-out", (dir / "server.pem").string()});

  server_ = std::make_unique<httplib::SSLServer>((dir / "server.pem").c_str(),
                                                 (dir / "server.key").c_str());
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    // The handler runs on the server's threads while a test may be calling serve() or remove().
    // The lock is held until the body has been copied into the response.
    const std::lock_guard lock(mutex_);
    const auto found = replies_.find(request.path);
    if (found == replies_.end()) {
      response.status = 404;
      return;
    }
    response.status = found->second.status;
    if (!found->second.location.empty()) {
      response.set_header("Location", found->second.location);
    }
    response.set_content(std::string(found->second.body.begin(), found->second.body.end()),
                         "application/octet-stream");
  });
  // The system picks a free port, so runs side by side do not collide. Binding comes before the
  // thread starts, since origin_ needs the port.
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("no port for the feed server");
  origin_ = "https://127.0.0.1:" + std::to_string(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  if (!kessa::testing::eventually([this] { return server_->is_running(); })) {
    throw std::runtime_error("the feed server did not start");
  }
}

UpdateFeedServer::~UpdateFeedServer() {
  // Stopping makes listen_after_bind() return; a join without it would wait for ever.
  server_->stop();
  thread_.join();
}

void UpdateFeedServer::serve(const std::string& path, Reply reply) {
  const std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

void UpdateFeedServer::remove(const std::string& path) {
  const std::lock_guard lock(mutex_);
  // Removing a path that has no reply does nothing, so a feed can be published unsigned even when
  // no signature was served before.
  replies_.erase(path);
}

}  // namespace varnex::testing
