// The file-system contract of the SMB server over a folder of the local disk, so the server can
// be tested and measured alone. Paths of the contract are taken below `root`; symbolic links are
// followed as the host does (this is test code, not a confinement). Files open as WritableFile
// and FileStatter over one host descriptor. Every method is virtual so a test can make one
// operation fail on purpose. Safe for concurrent use; a file's close() must not race its other
// calls (the server closes a handle only once it left the handle table).
//
// Named streams are the file's extended attributes in the "user." namespace: "/a.txt:s" is the
// attribute "user.s" of /a.txt, found without regard to letter case as on the wire. A stream
// holds what the host file system lets one attribute hold (about 4 KB on ext4; more fails with
// ENOSPC). Writing a stream of a missing file creates the file, as it is on the wire; folders
// cannot be streams, and streams cannot be renamed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "native-smb/interface/BasicInfoSetter.h"
#include "native-smb/interface/FileSystemNamer.h"
#include "native-smb/interface/Opener.h"
#include "native-smb/interface/OptionRenamer.h"
#include "native-smb/interface/ServedFileSystem.h"
#include "native-smb/interface/StreamFileSystem.h"

namespace kessa::testing {

class LocalFolderFilesystem : public served::ServedFileSystem,
                              public served::Opener,
                              public served::OptionRenamer,
                              public served::BasicInfoSetter,
                              public served::StreamFileSystem,
                              public served::FileSystemNamer {
 public:
  // `root` must exist and outlive nothing in particular: every call resolves paths anew.
  explicit LocalFolderFilesystem(std::filesystem::path root);

  void close() override {}
  void deleteDir(const std::string& path) override;
  void deleteFile(const std::string& path) override;
  std::vector<served::DirEntry> listDir(const std::string& path) override;
  void mkDir(const std::string& path, std::uint16_t mode) override;
  kessa::Bytes readFile(const std::string& path) override;
  std::string readLink(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  served::Stat stat(const std::string& path) override;
  void writeFile(const std::string& path, kessa::ByteView bytes, std::uint16_t mode) override;

  std::unique_ptr<served::File> openFile(const std::string& path) override;
  void renameWithOptions(const std::string& from, const std::string& to, bool replace) override;
  void setBasicInfo(const std::string& path, std::optional<served::FileTimePoint> lastWrite,
                    std::uint32_t attributes) override;
  std::vector<served::StreamInfo> listStreams(const std::string& path) override;
  std::string fileSystemName() override { return "NTFS"; }

  // The host path of a contract path.
  std::filesystem::path hostPath(const std::string& path) const;

 private:
  // hostPath of a path that must name no stream (EINVAL when it does): folders and renames.
  std::filesystem::path plainHostPath(const std::string& path) const;

  const std::filesystem::path root_;
};

}  // namespace kessa::testing
