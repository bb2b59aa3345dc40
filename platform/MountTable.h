// The kernel's table of mounted file systems in the form of /proc/<pid>/mountinfo: one line per
// mount, "<id> <parent> <major>:<minor> <root> <mount point> <options> [optional fields] -
// <type> <source> <super options>", with blanks, tabs, line breaks and backslashes inside
// fields written as three-digit octal escapes. Stateless; safe for concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kessa {

class MountTable {
 public:
  struct Entry {
    std::uint32_t major = 0;  // the device number that stat reports for files of the mount
    std::uint32_t minor = 0;
    std::filesystem::path mountPoint;
    std::string type;     // "ext4", "cifs", "fuse.sshfs", ...
    std::string source;   // "/dev/sda1", "//server/share", "tmpfs", ...
    std::string options;  // the file system's own options ("rw,vers=3.0,username=..."), or ""
  };

  // The entries of `text`, in table order; lines that do not have the form above are left out.
  static std::vector<Entry> parse(std::string_view text);
  // The first entry of parse(text) whose mount point is exactly `mountPoint`; none when there is
  // none. Only that row is taken apart: a caller asking for one path at every tick builds no
  // entry for the others.
  static std::optional<Entry> entryAt(std::string_view text, std::string_view mountPoint);

  // The last entry of `entries` whose device number is `device` (a later mount of the same
  // device hides the earlier ones); none when no entry has it.
  static std::optional<Entry> find(const std::vector<Entry>& entries, std::uint64_t device);
};

}  // namespace kessa
