// A whole SMB connection through the server's own accept and request loop, over loopback TCP.
// Each input first gets a fixed start: NEGOTIATE, an NTLMv2 sign-in computed here (session A),
// tree connects to a disk share, to a share without open files (served through the whole-content
// roads) and to IPC$, CREATEs of a file and a folder on each disk share and of the srvsvc pipe,
// then a second sign-in (session B) with its own tree and file. The input then is a run of
// requests, each: a flags byte (bit 0 related to the one before, bit 1 signed with its session's
// key, bit 2 the async header form, bit 3 ends the frame: requests before it are one compound),
// a session byte (A, B, none, unknown), a tree byte (A's three trees, B's tree, none, unknown),
// the command (any code, unknown ones too), a byte choosing one of the start's file ids (0: none)
// and the body offset it is written at, a two-byte little-endian body length, then the body.
// After the last request the client stops sending and reads until the server closes.
#include <sys/socket.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "native-smb/smb/signin/Signing.h"
#include "tests/fuzz/FuzzTarget.h"
#include "tests/fuzz/MemoryFilesystem.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/native-smb/smb/RunningServer.h"

namespace {

using namespace smb::testing;

// The disk share's file system with no open files: WRITE, READ and truncation take the
// whole-content roads.
class WholeContentOnly : public served::ServedFileSystem {
 public:
  explicit WholeContentOnly(std::shared_ptr<fuzz::MemoryFilesystem> files)
      : files_(std::move(files)) {}
  void close() override {}
  void deleteDir(const std::string& path) override { files_->deleteDir(path); }
  void deleteFile(const std::string& path) override { files_->deleteFile(path); }
  std::vector<served::DirEntry> listDir(const std::string& path) override {
    return files_->listDir(path);
  }
  void mkDir(const std::string& path, std::uint16_t mode) override { files_->mkDir(path, mode); }
  kessa::Bytes readFile(const std::string& path) override { return files_->readFile(path); }
  std::string readLink(const std::string& path) override { return files_->readLink(path); }
  void rename(const std::string& from, const std::string& to) override { files_->rename(from, to); }
  served::Stat stat(const std::string& path) override { return files_->stat(path); }
  void writeFile(const std::string& path, kessa::ByteView bytes, std::uint16_t mode) override {
    files_->writeFile(path, bytes, mode);
  }

 private:
  std::shared_ptr<fuzz::MemoryFilesystem> files_;
};

struct Signed {
  std::uint64_t session = 0;
  kessa::Bytes key;
};

struct Start {
  std::array<Signed, 2> sessions;
  std::array<std::uint32_t, 4> trees{};  // A's disk, A's whole-content, A's IPC$, B's disk
  std::vector<smb::FileId> files;
};

std::uint32_t treeOf(FileClient& client, const char* share) {
  return client.treeConnect(share).second;
}

Start begin(FileClient& client) {
  Start start;
  start.sessions[0] = {client.raw().sessionId(), client.raw().signingKey()};
  start.trees[0] = treeOf(client, "kessa");
  start.trees[1] = treeOf(client, "whole");
  start.trees[2] = treeOf(client, "IPC$");
  start.files.push_back(client.create(start.trees[0], "a.txt", kOpen).id);
  start.files.push_back(client.create(start.trees[0], "docs", kOpen, kDirectoryFile).id);
  start.files.push_back(client.create(start.trees[1], "a.txt", kOpen).id);
  start.files.push_back(client.create(start.trees[2], "srvsvc", kOpen).id);
  client.raw().signIn(kUser, kPassword);
  start.sessions[1] = {client.raw().sessionId(), client.raw().signingKey()};
  start.trees[3] = treeOf(client, "kessa");
  start.files.push_back(client.create(start.trees[3], "a.txt", kOpen).id);
  start.files.push_back(smb::kLastOpenedFileId);
  return start;
}

constexpr std::size_t kRequestHead = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto disk = std::make_shared<fuzz::MemoryFilesystem>();
  static auto whole = std::make_shared<fuzz::MemoryFilesystem>();
  static RunningServer* server = [] {
    auto* running = new RunningServer();  // lives for the process: its thread serves every input
    running->server().share("kessa", disk);
    running->server().share("whole", std::make_shared<WholeContentOnly>(whole));
    return running;
  }();
  disk->reset();
  whole->reset();

  FileClient client(server->port());
  const Start start = begin(client);
  const std::uint16_t dialect = client.raw().dialect();

  kessa::ByteView rest(data, size);
  // The requests of the compound being built, each with the key that signs it (none: unsigned).
  std::vector<std::pair<kessa::Bytes, kessa::Bytes>> frame;
  auto flush = [&] {
    if (frame.empty()) return;
    kessa::Bytes joined;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      auto& [message, key] = frame[i];
      if (i + 1 < frame.size()) {
        message.resize((message.size() + 7) / 8 * 8, 0);
        smb::storeLittle(message, smb::kNextCommandOffset,
                         static_cast<std::uint32_t>(message.size()));
      }
      // Signed once its NextCommand and padding are final, as a client signs.
      if (!key.empty()) smb::Signing::sign(dialect, key, message);
      smb::appendBytes(joined, message);
    }
    client.raw().sendFrame(joined);
    frame.clear();
  };
  try {
    while (rest.size() >= kRequestHead) {
      const std::uint8_t flags = rest[0];
      const std::size_t length =
          std::min<std::size_t>(rest[6] | (rest[7] << 8), rest.size() - kRequestHead);
      kessa::Bytes body(rest.begin() + kRequestHead, rest.begin() + kRequestHead + length);
      const std::uint8_t idChoice = rest[4];
      if (idChoice != 0) {
        const smb::FileId& id = start.files[(idChoice - 1) % start.files.size()];
        const std::size_t at = rest[5];
        if (at + id.size() <= body.size()) std::copy(id.begin(), id.end(), body.begin() + at);
      }

      const std::optional<Signed> sessions[] = {start.sessions[0], start.sessions[1], std::nullopt,
                                                Signed{0x7777, {}}};
      const std::optional<Signed>& session = sessions[rest[1] % 4];
      const std::uint32_t trees[] = {
          start.trees[0], start.trees[1], start.trees[2], start.trees[3], 0, 77};
      RequestFields fields;
      fields.messageId = client.raw().nextMessageId();
      fields.sessionId = session ? session->session : 0;
      fields.treeId = trees[rest[2] % 6];
      fields.asyncId = fields.messageId;
      if ((flags & 0x1) != 0) fields.flags |= smb::kFlagRelatedOperations;
      if ((flags & 0x4) != 0) fields.flags |= smb::kFlagAsyncCommand;
      fields.creditCharge = 64;
      if ((flags & 0x2) != 0) fields.flags |= smb::kFlagSigned;
      kessa::Bytes key = (flags & 0x2) != 0 && session ? session->key : kessa::Bytes{};
      frame.emplace_back(request(static_cast<smb::Command>(rest[3] % 20), fields, body),
                         std::move(key));
      rest = rest.subspan(kRequestHead + length);
      if ((flags & 0x8) != 0) flush();
    }
    flush();
  } catch (const std::runtime_error&) {
    // The server closed the connection: what it read so far was served.
  }
  ::shutdown(client.raw().fd(), SHUT_WR);
  while (client.raw().receive()) {
  }
  return 0;
}
