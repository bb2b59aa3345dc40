// Stock Samba, the baseline of the benchmarks that go through a share, started by the project's
// peer script, and the small pieces those benchmarks share: a free loopback port and a file's
// digest. One thread at a time.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchProgram.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"
#include "tests/support/Eventually.h"
#include "tests/support/PipedProgram.h"

namespace kessa {

inline constexpr const char* kSambaUser = "kessa";
inline constexpr const char* kSambaPassword = "bench-credential";

// A loopback TCP port that is free now, for a server that binds it itself.
inline std::uint16_t freePort() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    failBenchmark("no free port");
  }
  return ntohs(address.sin_port);
}

// The SHA-256 of the file at `path` in lowercase hexadecimal; "unreadable" when it cannot be
// opened.
inline std::string digestOfFile(const std::filesystem::path& path) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return "unreadable";
  Sha256 digest;
  std::vector<std::uint8_t> buffer(1u << 20);
  for (ssize_t got; (got = ::read(in.get(), buffer.data(), buffer.size())) > 0;) {
    digest.update(ByteView(buffer.data(), static_cast<std::size_t>(got)));
  }
  return digest.finishHex();
}

// Stock Samba serving `folder` as share "kessa" to kSambaUser on a free port, its state under
// `scratch`; the script is KESSA_SAMBA_PEER when set. Stopped at destruction.
class SambaPeer {
 public:
  SambaPeer(const std::filesystem::path& scratch, const std::filesystem::path& folder)
      : port_(freePort()) {
    const char* peer = std::getenv("KESSA_SAMBA_PEER");
    const std::string script = peer != nullptr ? peer : KESSA_SAMBA_PEER_SCRIPT;
    const std::filesystem::path ready = scratch / "samba-ready";
    testing::PipedProgram::Options options;
    options.environment["PEER_READY_FILE"] = ready.string();
    peer_.emplace(std::vector<std::string>{"/bin/bash", script, folder.string(),
                                           std::to_string(port_), kSambaUser, kSambaPassword},
                  options);
    if (!testing::eventually([&] { return std::filesystem::exists(ready); }, 60)) {
      failBenchmark("Samba did not start from " + script);
    }
  }
  ~SambaPeer() {
    peer_->kill(SIGTERM);
    peer_->wait(30);
  }
  SambaPeer(const SambaPeer&) = delete;
  SambaPeer& operator=(const SambaPeer&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return peer_->pid(); }

 private:
  std::uint16_t port_;
  std::optional<testing::PipedProgram> peer_;
};

}  // namespace kessa
