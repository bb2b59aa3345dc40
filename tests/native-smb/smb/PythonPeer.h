// Runs a peer script of tests/native-smb/smb/peers with Debian's Python, which has impacket.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace smb::testing {

inline constexpr const char* kPython = "/usr/bin/python3";

// Runs `arguments` (the script's name first) under a time limit; returns its output lines
// (standard error included) and its exit status.
inline std::pair<std::vector<std::string>, int> runPeer(const std::string& arguments) {
  const std::string command =
      std::string("timeout 120 ") + kPython + " " + KESSA_SMB_PEERS + "/" + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {{"cannot start the peer"}, -1};
  std::vector<std::string> lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  return {lines, ::pclose(pipe)};
}

inline bool impacketInstalled() {
  return std::system((std::string(kPython) + " -c 'import impacket' 2>/dev/null").c_str()) == 0;
}

}  // namespace smb::testing
