// The shares the SMB benchmarks time with one smbclient process per pass: the whole product path
// (VarnexNativeMount in its 3-argument form, starting VarnexJournalHost over a drive's private
// folder, against the service double in the benchmark's process) and stock Samba serving a local
// folder. One thread.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchFolder.h"
#include "bench/BenchProgram.h"
#include "bench/SambaPeer.h"
#include "platform/Json.h"
#include "platform/SecureRandom.h"
#include "tests/support/Files.h"
#include "tests/support/PipedProgram.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {

// How long one smbclient run may take.
inline constexpr double kSmbClientSeconds = 600;

inline void makePrivateFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

// smbclient's credentials in a private file, so that they show on no command line.
inline void writeCredentials(const std::filesystem::path& path, const std::string& user,
                             const std::string& password) {
  testing::writeFile(path, "username = " + user + "\npassword = " + password + "\n");
}

// An SMB share on 127.0.0.1 as smbclient reaches it.
struct Share {
  std::uint16_t port = 0;
  std::filesystem::path credentials;

  // Runs smbclient with `commands`; returns its result and how long it ran, in seconds.
  std::pair<testing::ProgramResult, double> client(const std::string& commands) const {
    const auto began = std::chrono::steady_clock::now();
    testing::ProgramResult result =
        testing::runProgram({"smbclient", "//127.0.0.1/kessa", "-p", std::to_string(port), "-A",
                             credentials.string(), "-m", "SMB3", "-c", commands},
                            kSmbClientSeconds);
    return {std::move(result),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()};
  }
};

// What a failed smbclient run said, for a benchmark's error: its status, the first line naming
// an NT status with the put or command before it (which file failed), and the end of its output,
// where smbclient reports why it stopped (a put's output is a line a file, so its start says
// nothing).
inline std::string describeClientFailure(const testing::ProgramResult& result) {
  constexpr std::size_t kShown = 2000;
  const std::string& output = result.output;
  std::string text = "smbclient ended with status " + std::to_string(result.status) +
                     (result.timedOut ? " (out of time)" : "");
  const std::size_t status = output.find("NT_STATUS_");
  if (status != std::string::npos) {
    const std::size_t lineStart = output.rfind('\n', status);
    const std::size_t before = lineStart == std::string::npos || lineStart == 0
                                   ? std::string::npos
                                   : output.rfind('\n', lineStart - 1);
    const std::size_t from = before == std::string::npos ? 0 : before + 1;
    const std::size_t lineEnd = output.find('\n', status);
    text += "; first failure: " +
            output.substr(from, (lineEnd == std::string::npos ? output.size() : lineEnd) - from);
  }
  const std::size_t tail = output.size() > kShown ? output.size() - kShown : 0;
  return text + "; " + (tail > 0 ? "output ends: ..." : "output: ") + output.substr(tail);
}

// VarnexNativeMount serving one drive over a private folder of its own below `folder`, with its
// journal host; stopped with SIGTERM at destruction. With `managedCache` the host keeps its range
// cache in a managed cache store below `folder`, else in the private folder.
class ProductMount {
 public:
  ProductMount(const std::filesystem::path& folder, testing::TestService& service,
               const std::string& drive, bool managedCache) {
    const std::filesystem::path privateFolder = folder / "private";
    journalFolder_ = privateFolder / "write-journal";
    makePrivateFolder(privateFolder);
    Json configuration{{"endpoint", service.url()},
                       {"token", service.token()},
                       {"drive", drive},
                       {"name", "Bench"}};
    if (managedCache) {
      makePrivateFolder(folder / "support");
      configuration["cacheSupportDirectory"] = (folder / "support").string();
    }
    testing::writeFile(privateFolder / "mount.json", json::write(configuration));
    std::uint8_t secret[32];
    SecureRandom::fill(secret);
    const std::string credential = lowercaseHex(secret);
    testing::PipedProgram::Options options;
    // The host's control socket lives in the runtime folder: one per running host.
    options.environment["XDG_RUNTIME_DIR"] = runtime_.path().string();
    options.environment["VARNEX_CHANGE_FD"] = std::nullopt;
    helper_.emplace(std::vector<std::string>{KESSA_NATIVE_MOUNT, KESSA_JOURNAL_HOST,
                                             privateFolder.string(), drive},
                    options);
    if (!helper_->write(bytesOf(credential + "\n")))
      failBenchmark("the helper refused its credential");
    std::string line;
    while (line.empty() || line.back() != '\n') {
      const std::optional<Bytes> byte = helper_->read(1, 60);
      if (!byte)
        failBenchmark("no ready line from the helper: " + (helper_->wait(5), helper_->errors()));
      line.push_back(static_cast<char>((*byte)[0]));
    }
    const Json ready = json::parse(line);
    hostPid_ = ready.at("journal_pid").get<pid_t>();
    share_.port = ready.at("port").get<std::uint16_t>();
    share_.credentials = folder / "smbclient.auth";
    writeCredentials(share_.credentials, "kessa", credential);
  }
  ~ProductMount() {
    helper_->kill(SIGTERM);
    const int status = helper_->wait(60);
    // What the helper and its host said (an EIO's cause, why the host stopped) is shown also
    // when the helper stopped well: a failed workload is told by it.
    const std::string said = helper_->errors();
    if (status != 0 || !said.empty())
      std::fprintf(stderr, "helper ended with %d: %s", status, said.c_str());
  }
  ProductMount(const ProductMount&) = delete;
  ProductMount& operator=(const ProductMount&) = delete;

  const Share& share() const { return share_; }
  pid_t helperPid() const { return helper_->pid(); }
  pid_t hostPid() const { return hostPid_; }
  // The host's write journal, which the benchmark may read as the app does (read-only).
  const std::filesystem::path& journalFolder() const { return journalFolder_; }

 private:
  BenchFolder runtime_ = BenchFolder::forSockets();
  std::filesystem::path journalFolder_;
  std::optional<testing::PipedProgram> helper_;
  pid_t hostPid_ = -1;
  Share share_;
};

// Stock Samba serving `folder` as share "kessa", with smbclient's credentials for it.
class SambaShare {
 public:
  SambaShare(const std::filesystem::path& scratch, const std::filesystem::path& folder)
      : peer_(scratch, folder) {
    share_.port = peer_.port();
    share_.credentials = scratch / "samba.auth";
    writeCredentials(share_.credentials, kSambaUser, kSambaPassword);
  }
  const Share& share() const { return share_; }
  // The peer script's, whose children are smbd and Samba's RPC helpers.
  pid_t peerPid() const { return peer_.pid(); }

 private:
  SambaPeer peer_;
  Share share_;
};

}  // namespace kessa
