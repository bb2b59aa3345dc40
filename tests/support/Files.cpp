/*
 * Writes, reads and inspects files for fixtures, turning failures it detects into exceptions so
 * that a broken setup stops the test.
 */
#include "tests/support/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace kessa::testing {

void writeFile(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  // The stream creates the file under the process's umask; setting the mode explicitly gives
  // exactly the requested bits, also on a file that already existed.
  if (::chmod(path.c_str(), mode) != 0) {
    throw std::system_error(errno, std::generic_category(), "chmod");
  }
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), "lstat");
  }
  // Drops the file type but keeps set-id and sticky bits: 0100600 becomes 0600.
  return status.st_mode & 07777;
}

void giveToNobody(const std::filesystem::path& path) {
  if (::lchown(path.c_str(), 65534, 65534) != 0) {
    throw std::system_error(errno, std::generic_category(), "lchown");
  }
}

}  // namespace kessa::testing
