// A release feed for the updater's tests: an HTTPS server on 127.0.0.1 whose certificate comes
// from an authority made for the run, an Ed25519 key pair made for the run to sign feeds with,
// and release tarballs written entry by entry (so that entries no honest archiver writes can be
// posed). Nothing here outlives the object. One test thread sets it up; the server answers on
// its own thread.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bytes.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex::testing {

// One archive entry: 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'c' device.
struct TarEntry {
  std::string name;
  char type = 'f';
  unsigned mode = 0644;
  std::string content = {};  // a file's bytes
  std::string target = {};   // a link's target
};

// A gzip-compressed tar file of `entries`, in order.
kessa::Bytes tarball(const std::vector<TarEntry>& entries);

// An Ed25519 key pair.
class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  kessa::Bytes publicKey() const;
  kessa::Bytes sign(kessa::ByteView message) const;

 private:
  void* key_;  // EVP_PKEY
};

class UpdateFeedServer {
 public:
  struct Reply {
    int status = 200;
    kessa::Bytes body = {};
    std::string location = {};  // a redirect's target
  };

  UpdateFeedServer();
  ~UpdateFeedServer();

  // https://127.0.0.1:<port>
  const std::string& origin() const { return origin_; }
  // The authority's certificate (PEM file) that the updater is to trust.
  const std::filesystem::path& authority() const { return authority_; }

  // Serves `reply` at `path` (replacing what was there); a path without a reply is a 404.
  void serve(const std::string& path, Reply reply);
  void remove(const std::string& path);

 private:
  kessa::testing::TemporaryDirectory folder_;
  std::filesystem::path authority_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::string origin_;
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;  // guarded by mutex_
};

}  // namespace varnex::testing
