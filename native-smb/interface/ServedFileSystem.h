// The file system the mount helper serves, through both of its front ends (the SMB server and
// the FUSE front end): a file system addressed by paths. Paths are "/" for the share's
// root, then elements joined by "/", never a trailing "/" nor a "." or ".." element; a path may
// end in ":" and a stream name where the file system offers named streams. Beside these required
// operations a front end asks at run time, with dynamic_cast, for the optional interfaces declared
// beside this one (Opener, FileCreator, Truncater, LabelReader, FileSystemNamer, BasicInfoSetter,
// OptionRenamer, CaseFinder...) and falls back when they are missing.
//
// Every failure is a std::system_error carrying a POSIX error number. The SMB server recognises
// ENOENT (does not exist), EEXIST (already exists), EACCES and EPERM (permission denied), and
// ENOSPC, EDQUOT and EFBIG (disk full); any other number takes the failing operation's fallback
// status. Implementations are safe for concurrent use: every connection and FUSE thread calls them
// at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native-smb/interface/DirEntry.h"
#include "native-smb/interface/Stat.h"
#include "platform/Bytes.h"

namespace served {

class ServedFileSystem {
 public:
  virtual ~ServedFileSystem() = default;

  // Releases the file system. Part of the contract; the server never calls it.
  virtual void close() = 0;

  // Remove an empty folder / a file (delete-on-close).
  virtual void deleteDir(const std::string& path) = 0;
  virtual void deleteFile(const std::string& path) = 0;

  // The children of a folder, in any order; "." and ".." may appear and are skipped.
  virtual std::vector<DirEntry> listDir(const std::string& path) = 0;

  // Creates one folder with the permission bits `mode` (0755 from the server).
  virtual void mkDir(const std::string& path, std::uint16_t mode) = 0;

  // A file's whole content; the server uses it only for handles without an open File.
  virtual kessa::Bytes readFile(const std::string& path) = 0;

  // The target of a symbolic link. Part of the contract; the server never calls it.
  virtual std::string readLink(const std::string& path) = 0;

  // Moves a file or folder, replacing an existing target.
  virtual void rename(const std::string& from, const std::string& to) = 0;

  // The attributes of an existing file, folder or stream; ENOENT when the name is missing.
  virtual Stat stat(const std::string& path) = 0;

  // Replaces a file's whole content, creating the file (with permission bits `mode`) if needed.
  virtual void writeFile(const std::string& path, kessa::ByteView bytes, std::uint16_t mode) = 0;
};

}  // namespace served
