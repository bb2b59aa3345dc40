// The tree and file commands of a signed-in connection fed the input as a run of requests: each
// begins with a command byte (TREE_CONNECT, CREATE, CLOSE, FLUSH, READ, WRITE, IOCTL, QUERY_INFO,
// QUERY_DIRECTORY, SET_INFO, LOCK or CHANGE_NOTIFY, chosen by its value), a tree byte (the disk
// share, IPC$ or an unknown tree), a two-byte little-endian body length, then the body. Each
// request gets a proper header, so the fuzzer works on the bodies: names, offsets, lengths,
// patterns and file ids. The file system lives in memory, has named streams, and starts empty but
// for one folder and one file.
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <set>

#include "native-smb/interface/Filesystem.h"
#include "native-smb/interface/Opener.h"
#include "native-smb/interface/StreamFilesystem.h"
#include "native-smb/interface/WritableFile.h"
#include "native-smb/smb/Connection.h"
#include "native-smb/smb/Server.h"
#include "native-smb/smb/commands/CompoundChain.h"
#include "native-smb/smb/commands/Dispatch.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/ProtocolError.h"
#include "tests/fuzz/FuzzTarget.h"

namespace {

[[noreturn]] void fail(int number) { throw std::system_error(number, std::generic_category()); }

// Files, folders and streams ("/a.txt:s", kept as files) in memory; folders have no content
// entry.
class MemoryFilesystem : public smb::Filesystem, public smb::Opener, public smb::StreamFilesystem {
 public:
  void reset() {
    files_ = {{"/a.txt", kessa::bytesOf("hello")}};
    folders_ = {"/", "/docs"};
  }

  void close() override {}
  void deleteDir(const std::string& path) override {
    if (folders_.erase(path) == 0) fail(ENOENT);
  }
  void deleteFile(const std::string& path) override {
    if (files_.erase(path) == 0) fail(ENOENT);
  }
  std::vector<smb::DirEntry> listDir(const std::string& path) override {
    if (folders_.count(path) == 0) fail(ENOENT);
    std::vector<smb::DirEntry> entries;
    const std::string prefix = path == "/" ? "/" : path + "/";
    for (const auto& [name, content] : files_) {
      if (name.rfind(prefix, 0) == 0) entries.push_back({name.substr(prefix.size()), 1, 0});
    }
    return entries;
  }
  void mkDir(const std::string& path, std::uint16_t) override {
    if (!folders_.insert(path).second) fail(EEXIST);
  }
  kessa::Bytes readFile(const std::string& path) override { return contentOf(path); }
  std::string readLink(const std::string&) override { fail(EINVAL); }
  void rename(const std::string& from, const std::string& to) override {
    const auto found = files_.find(from);
    if (found == files_.end()) fail(ENOENT);
    kessa::Bytes content = std::move(found->second);
    files_.erase(found);
    files_[to] = std::move(content);
  }
  smb::Stat stat(const std::string& path) override {
    if (folders_.count(path) != 0) return {1, smb::Stat::kModeDirectory | 0755, 0, {}};
    return {2, smb::Stat::kModeRegular | 0644, contentOf(path).size(), {}};
  }
  void writeFile(const std::string& path, kessa::ByteView bytes, std::uint16_t) override {
    if (folders_.count(path) != 0) fail(EISDIR);
    files_[path] = kessa::Bytes(bytes.begin(), bytes.end());
  }
  std::unique_ptr<smb::File> openFile(const std::string& path) override {
    contentOf(path);
    return std::make_unique<MemoryFile>(*this, path);
  }
  std::vector<smb::StreamInfo> listStreams(const std::string& path) override {
    std::vector<smb::StreamInfo> streams;
    const std::string prefix = path + ":";
    for (const auto& [name, content] : files_) {
      if (name.rfind(prefix, 0) == 0) {
        streams.push_back({name.substr(prefix.size()), static_cast<std::int64_t>(content.size())});
      }
    }
    return streams;
  }

 private:
  class MemoryFile : public smb::WritableFile {
   public:
    MemoryFile(MemoryFilesystem& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
    void close() override {}
    std::size_t readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
      if (offset < 0) fail(EINVAL);
      const kessa::Bytes& content = owner_.contentOf(path_);
      if (static_cast<std::uint64_t>(offset) >= content.size()) return 0;
      const std::size_t count = std::min(buffer.size(), content.size() - offset);
      std::copy_n(content.begin() + offset, count, buffer.begin());
      return count;
    }
    std::int64_t size() override { return owner_.contentOf(path_).size(); }
    void writeAt(kessa::ByteView bytes, std::int64_t offset) override {
      // Beyond 16 MiB the fuzzer would only measure memory.
      if (offset < 0 || offset > (16 << 20)) fail(EINVAL);
      kessa::Bytes& content = owner_.files_[path_];
      if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size());
      std::copy(bytes.begin(), bytes.end(), content.begin() + offset);
    }
    void truncate(std::int64_t size) override {
      if (size < 0 || size > (16 << 20)) fail(EINVAL);
      owner_.files_[path_].resize(size);
    }
    void sync() override {}

   private:
    MemoryFilesystem& owner_;
    const std::string path_;
  };

  const kessa::Bytes& contentOf(const std::string& path) {
    const auto found = files_.find(path);
    if (found == files_.end()) fail(ENOENT);
    return found->second;
  }

  std::map<std::string, kessa::Bytes> files_;
  std::set<std::string> folders_;
};

constexpr smb::Command kCommands[] = {
    smb::Command::kTreeConnect, smb::Command::kCreate,    smb::Command::kClose,
    smb::Command::kFlush,       smb::Command::kRead,      smb::Command::kWrite,
    smb::Command::kIoctl,       smb::Command::kQueryInfo, smb::Command::kQueryDirectory,
    smb::Command::kSetInfo,     smb::Command::kLock,      smb::Command::kChangeNotify};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto files = std::make_shared<MemoryFilesystem>();
  static smb::Server server("LUMA", smb::dispatchChain);
  static const bool once = [] {
    server.addUser("kessa", "fuzz");
    server.share("kessa", files);
    return true;
  }();
  (void)once;
  files->reset();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  kessa::UniqueFd peer(pair[1]);
  smb::Connection connection(server, kessa::UniqueFd(pair[0]));
  connection.negotiated().dialect = 0x0302;
  connection.putSession(1, smb::Session{"kessa", {}, {}});
  const std::uint32_t disk = connection.addTree({server.shareByName("kessa"), false});
  auto ipc = std::make_shared<smb::Share>();
  ipc->name = "IPC$";
  ipc->ipc = true;
  const std::uint32_t pipes = connection.addTree({ipc, true});

  kessa::ByteView rest(data, size);
  std::uint64_t messageId = 0;
  while (rest.size() >= 4) {
    const smb::Command command = kCommands[rest[0] % std::size(kCommands)];
    const std::uint32_t trees[] = {disk, pipes, 99};
    const std::uint32_t tree = trees[rest[1] % 3];
    const std::size_t length = std::min<std::size_t>(rest[2] | (rest[3] << 8), rest.size() - 4);
    kessa::Bytes message = {0xFE, 'S', 'M', 'B', 64, 0};
    smb::appendLittle<std::uint16_t>(message, 512);  // CreditCharge: enough for any READ
    smb::appendLittle<std::uint32_t>(message, 0);
    smb::appendLittle(message, static_cast<std::uint16_t>(command));
    smb::appendLittle<std::uint16_t>(message, 1);
    smb::appendLittle<std::uint32_t>(message, 0);  // Flags
    smb::appendLittle<std::uint32_t>(message, 0);  // NextCommand
    smb::appendLittle(message, messageId++);
    smb::appendLittle<std::uint32_t>(message, 0);
    smb::appendLittle(message, tree);
    smb::appendLittle<std::uint64_t>(message, 1);  // SessionId
    message.resize(64, 0);
    smb::appendBytes(message, rest.subspan(4, length));
    rest = rest.subspan(4 + length);
    try {
      smb::dispatch(connection, message);
    } catch (const smb::ProtocolError&) {
      break;  // the connection would end here
    }
  }
  // The client leaves: the connection ends its waiting requests and releases its locks.
  peer.reset();
  connection.serve();
  return 0;
}
