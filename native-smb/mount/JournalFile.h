// One file or named stream opened through the mount helper's file system: reads, writes,
// truncations and syncs become mount requests carrying the file's inode text (and its stream in
// the stream form of each operation). Writes are held by the bridge and joined with the ones
// that continue them (JournalBridge::hold) until a sync, the close or another request sends
// them. Keeps the last size the journal host reported, grown by the writes held. Once a write
// fails, every later write and sync of this handle fails with the same error, without a
// request, until it is closed (WriteFailure); reads and truncations go on. Safe for concurrent
// use: the size and the closed mark are atomic and the bridge serialises exchanges.
#pragma once

#include <atomic>
#include <string>

#include "native-smb/interface/FileStatter.h"
#include "native-smb/interface/InPlaceReader.h"
#include "native-smb/interface/WritableFile.h"
#include "native-smb/mount/JournalBridge.h"
#include "native-smb/mount/WriteFailure.h"

namespace nativemount {

class JournalFile : public served::WritableFile,
                    public served::FileStatter,
                    public served::InPlaceReader {
 public:
  // `inode` is never empty; `stream` is empty for the file's own content; `opened` holds the
  // attributes the open's reply gave.
  JournalFile(JournalBridge& bridge, std::string inode, std::string stream, served::Stat opened)
      : bridge_(bridge),
        inode_(std::move(inode)),
        stream_(std::move(stream)),
        opened_(opened),
        size_(static_cast<std::int64_t>(opened.size)) {}

  // Sends the held writes and marks the file closed; the journal host keeps no open state, so
  // it is not told otherwise. Throws the error of the held writes' request when it failed.
  void close() override;
  ~JournalFile() override;
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  // EBADF "file already closed" after close(); EINVAL for a negative offset or a buffer over
  // 1 MiB; EIO when the host answers more bytes than asked.
  std::size_t readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override;
  // The same read, its bytes shown where they arrived (JournalBridge::readInPlace); the same
  // failures.
  void readInPlace(std::int64_t offset, std::size_t length, const Use& use) override;
  // The size the host reports now, or the last known one when it cannot say.
  std::int64_t size() override;
  // EBADF after close(); the first failed write's error once one failed (a held one included);
  // EINVAL for a negative offset or more than 1 MiB. A held write's own failure (the bridge's
  // error, EIO for a reply without an entry) comes with the next write, sync or close.
  void writeAt(kessa::ByteView bytes, std::int64_t offset) override;
  void truncate(std::int64_t size) override;
  // Sends the held writes; then EBADF after close(); the first failed write's error once one
  // failed; the bridge's error.
  void sync() override;
  served::Stat stat() override;
  std::optional<served::Stat> statAtOpen() const override { return opened_; }

  // The operation's stream form for a stream file: "streamStat" for "fstat", "stream" and the
  // name with its first letter in upper case for the others.
  static std::string streamForm(const std::string& operation);

 private:
  // A request of `operation` on this file; never for "sync".
  BridgeRequest request(const std::string& operation) const;
  BridgeResponse send(const BridgeRequest& request);
  // A "read" of `length` bytes from `offset`; EBADF after close(), EINVAL as readAt says.
  BridgeRequest readRequest(std::int64_t offset, std::size_t length) const;
  void requireOpen() const;
  // Throws the error of this handle's first failed write, if one failed.
  void requireNoFailedWrite(const char* what) const;

  JournalBridge& bridge_;
  const std::string inode_;
  const std::string stream_;
  const served::Stat opened_;
  std::atomic<std::int64_t> size_;
  std::atomic<bool> closed_ = false;
  WriteFailure writes_;
};

}  // namespace nativemount
