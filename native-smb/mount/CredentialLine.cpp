/*
 * Reads the first line byte by byte and accepts it only if it has the exact length and digits of a
 * credential.
 */
#include "native-smb/mount/CredentialLine.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

namespace nativemount {
namespace {

constexpr const char* kInvalid = "invalid ephemeral mount credential";

std::optional<std::string> readLine(int fd) {
  std::string line;
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) {
      // Input that ends after some bytes still gives a line; only an end before the first byte
      // counts as missing.
      if (line.empty()) return std::nullopt;
      break;
    }
    if (byte == '\n') break;
    // A line was given, only too long to be a credential; the rest is not read.
    if (line.size() == CredentialLine::kMaximumLine) throw std::runtime_error(kInvalid);
    line.push_back(byte);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string CredentialLine::read(int fd) {
  std::optional<std::string> line = readLine(fd);
  if (!line) throw std::runtime_error("missing ephemeral mount credential");
  // Checked once the line end is off, so a line ended by "\r\n" passes, while uppercase digits do
  // not.
  if (line->size() != 64 || line->find_first_not_of("0123456789abcdef") != std::string::npos) {
    throw std::runtime_error(kInvalid);
  }
  return *line;
}

}  // namespace nativemount
