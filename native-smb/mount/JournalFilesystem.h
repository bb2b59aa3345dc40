// The file system the mount helper serves: every operation becomes one mount request to the
// journal host over the bridge. Offers opening, making and opening a file in one request (also
// at the stored letter case of its name, the lookup included), named
// streams, the file-system name, basic information, renames that may refuse a target, listings
// with attributes, letter case found by the host, and new files, folders and times answered
// with their attributes; neither whole-content reads nor truncation by path. Failures are
// std::system_error with the bridge's POSIX error. Safe for concurrent use: the bridge serialises
// the exchanges.
#pragma once

#include <memory>

#include "native-smb/interface/BasicInfoSetter.h"
#include "native-smb/interface/CaseFinder.h"
#include "native-smb/interface/ChangesWithAttributes.h"
#include "native-smb/interface/FileCreator.h"
#include "native-smb/interface/FileReplacer.h"
#include "native-smb/interface/FileSystemNamer.h"
#include "native-smb/interface/Opener.h"
#include "native-smb/interface/OptionRenamer.h"
#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/interface/Stat.h"
#include "native-smb/interface/StatLister.h"
#include "native-smb/interface/StreamFileSystem.h"
#include "native-smb/mount/JournalBridge.h"

namespace nativemount {

class JournalFilesystem : public served::ServedFileSystem,
                          public served::Opener,
                          public served::FileCreator,
                          public served::FileReplacer,
                          public served::StreamFileSystem,
                          public served::FileSystemNamer,
                          public served::BasicInfoSetter,
                          public served::OptionRenamer,
                          public served::StatLister,
                          public served::CaseFinder,
                          public served::ChangesWithAttributes {
 public:
  // The cause of the EIO of a success reply that lacks the entry it must hold.
  static constexpr const char* kNoEntry = "the journal host's reply held no entry";

  // `bridge` must outlive the file system and its files.
  explicit JournalFilesystem(JournalBridge& bridge) : bridge_(bridge) {}

  void close() override {}
  void deleteDir(const std::string& path) override { deleteFile(path); }
  void deleteFile(const std::string& path) override;
  std::vector<served::DirEntry> listDir(const std::string& path) override;
  // The mode is not sent: the journal keeps its own.
  void mkDir(const std::string& path, std::uint16_t mode) override;
  // Always ENOTSUP: files are read through openFile().
  kessa::Bytes readFile(const std::string& path) override;
  // Always EINVAL: the drive has no symbolic links.
  std::string readLink(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  served::Stat stat(const std::string& path) override;
  // Only an empty content (ENOTSUP otherwise): makes the file or stream exist and be empty; a
  // stream of a missing file brings the file into being, empty.
  void writeFile(const std::string& path, kessa::ByteView bytes, std::uint16_t mode) override;

  std::unique_ptr<served::File> openFile(const std::string& path) override;
  // One "replace" request, whose entry opens the file; a stream as writeFile() makes it, then
  // opened as openFile() opens it (its attributes from the same reply).
  Created createFile(const std::string& path) override;
  // One "replace" request with "caseless": the host finds the stored case, empties or makes the
  // file and says which; its entry opens the file.
  Replaced replaceFile(const std::string& path) override;
  std::vector<served::StreamInfo> listStreams(const std::string& path) override;
  std::string fileSystemName() override { return "NTFS"; }
  // The time, when given, becomes the file's modification time; the attributes are taken and
  // not kept (the drive keeps none; it reports them from the file's kind and mode).
  void setBasicInfo(const std::string& path, std::optional<served::FileTimePoint> lastWrite,
                    std::uint32_t attributes) override;
  // With `replace` false, a target that exists fails with EEXIST.
  void renameWithOptions(const std::string& from, const std::string& to, bool replace) override;
  // One "list" request: each child's attributes as the host listed them.
  std::vector<std::pair<served::DirEntry, served::Stat>> listDirWithStats(
      const std::string& path) override;

  // One "resolve" request: the path and attributes of the entry the journal host found; none
  // for 404.
  std::optional<Stored> storedCase(const std::string& path) override;

  // One "create" request; none when the host refuses the name as taken (409).
  std::optional<Created> createNew(const std::string& path) override;
  // One "mkdir" request; the mode is not sent. A reply without the entry costs a "stat".
  served::Stat makeFolder(const std::string& path, std::uint16_t mode) override;
  // One "setModified" request; a reply without the entry costs a "stat".
  served::Stat setModified(const std::string& path, served::FileTimePoint time) override;

  // The attributes the server sees for an entry: mode 040755 or 0100644 with the entry's own
  // low 12 bits when it has a mode, its size, a file id made from its inode text, its time.
  static served::Stat attributes(const BridgeEntry& entry);

 private:
  // `path` with its stream, if any, named as the file already names it: stream names match
  // without regard to letter case, as SMB clients expect, while the journal host keeps them
  // exactly. Costs one "streams" request for a path with a stream.
  std::string streamCased(const std::string& path);
  // Sends the path request `operation` for `path` (its stream form when the path names a
  // stream) and throws the bridge's error.
  BridgeResponse pathRequest(const std::string& operation, const std::string& path);
  BridgeResponse send(const BridgeRequest& request);
  // The reply's entry as attributes; those stat() finds at `path` for a reply without one.
  served::Stat attributesOf(const BridgeResponse& reply, const std::string& path);
  // Sends the path request `operation` ("open" or "replace") for `path`, its stream named as
  // the file names it, and opens the file its reply's entry describes. EIO when the reply has
  // no entry or its inode is empty.
  Created opened(const std::string& operation, const std::string& path);

  JournalBridge& bridge_;
};

}  // namespace nativemount
