// Runs smbtorture's subtests, one process each, against a share on 127.0.0.1, with the client's
// own files in a private folder out of the system's folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb::testing {

// Each of `names` must pass against //127.0.0.1/kessa at `port` for `user` with `password`,
// each within `seconds`.
inline void expectTortureSubtestsPass(std::uint16_t port, const std::string& user,
                                      const std::string& password,
                                      const std::vector<std::string>& names, double seconds = 60) {
  // Declared outside the loop so that the folders and client.conf stay in place for every
  // smbtorture run.
  kessa::testing::TemporaryDirectory client;
  // The text is built in smb.conf form: one [global] section, then an indented "key = value" line
  // for each folder.
  std::string configuration = "[global]\n";
  for (const char* folder : {"lock", "state", "cache", "private"}) {
    std::filesystem::create_directories(client / folder);
    // Samba calls three of these settings "lock directory", "state directory" and "cache
    // directory", but the fourth "private dir", so "private" cannot follow the pattern of the
    // others.
    const std::string key =
        std::string(folder) == "private" ? "private dir" : std::string(folder) + " directory";
    configuration += "  " + key + " = " + (client / folder).string() + "\n";
  }
  // Written once, before the first run; each process is pointed at it with -s and so does not read
  // the system's own configuration.
  kessa::testing::writeFile(client / "client.conf", configuration);

  // A process for each name gives each subtest its own time limit, and a failed check does not
  // stop the loop, so one call reports every subtest that fails.
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The credentials travel as one "user%password" argument. With --fullname the result lines
    // carry the whole dotted name, which the search for "success: " below relies on.
    const auto result = kessa::testing::runProgram(
        {"smbtorture", "//127.0.0.1/kessa", "-s", (client / "client.conf").string(), "-U",
         user + "%" + password, "-p", std::to_string(port), "--fullname", name},
        seconds);
    // The program's output goes with the failure message, as it is the only account of what went
    // wrong inside smbtorture.
    EXPECT_EQ(result.status, 0) << result.output;
    // A zero exit status does not by itself show that this subtest ran, so its own success line
    // must be in the output too.
    EXPECT_NE(result.output.find("success: " + name), std::string::npos) << result.output;
  }
}

// The subtest names of a list file of tests/native-smb/smb/peers: one a line, "#" comments and
// blank lines skipped.
inline std::vector<std::string> subtestsIn(const std::filesystem::path& list) {
  // For the text "a\n#b\n\nc" the loop cuts out "a", "#b", "" and "c" and returns a and c, in the
  // order of the file.
  std::vector<std::string> names;
  std::string text = kessa::testing::readFile(list);
  std::size_t start = 0;
  while (start < text.size()) {
    // A last line without a newline makes find() return npos; the minimum turns that into the end
    // of the text, so the line is still read.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    // Only the first character marks a comment and nothing is trimmed: a line that starts with a
    // space is kept as a name, space included.
    if (!line.empty() && line.front() != '#') names.push_back(line);
    // Steps over the newline. After an unterminated last line, start becomes text.size() + 1,
    // which also ends the loop.
    start = end + 1;
  }
  return names;
}

// Subtests that pass against the server over every file system it is tested on: creating,
// reading, writing, flushing and closing files.
inline const std::vector<std::string>& fileHandleSubtests() {
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference. Each entry is handed to smbtorture as it stands and searched for in its output, so
  // it must be the full subtest name.
  static const std::vector<std::string> names = {"smb2.read.dir",
                                                 "smb2.create.multi",
                                                 "smb2.create.delete",
                                                 "smb2.create.mkdir-dup",
                                                 "smb2.create.dir-alloc-size",
                                                 "smb2.rw.rw1",
                                                 "smb2.rw.rw2",
                                                 "smb2.compound.create-write-close",
                                                 "smb2.compound.related8",
                                                 "smb2.compound_async.flush_close",
                                                 "smb2.compound_async.flush_flush",
                                                 "smb2.session.two_logoff",
                                                 "smb2.timestamps.test_close_not_attrib"};
  return names;
}

// Subtests of byte-range locks, change notification and server-side copy that pass against the
// server over every file system it is tested on.
inline const std::vector<std::string>& lockNotifyAndCopySubtests() {
  // An entry may contain a space, as "smb2.ioctl.copy-chunk streams" does: each string is one
  // subtest and becomes one argument of the command.
  static const std::vector<std::string> names = {"smb2.lock.rw-exclusive",
                                                 "smb2.lock.async",
                                                 "smb2.lock.cancel",
                                                 "smb2.lock.contend",
                                                 "smb2.lock.context",
                                                 "smb2.lock.truncate",
                                                 "smb2.create.brlocked",
                                                 "smb2.notify.file",
                                                 "smb2.ioctl.req_resume_key",
                                                 "smb2.ioctl.req_two_resume_keys",
                                                 "smb2.ioctl.copy_chunk_simple",
                                                 "smb2.ioctl.copy_chunk_multi",
                                                 "smb2.ioctl.copy_chunk_tiny",
                                                 "smb2.ioctl.copy_chunk_overwrite",
                                                 "smb2.ioctl.copy_chunk_append",
                                                 "smb2.ioctl.copy_chunk_limits",
                                                 "smb2.ioctl.copy_chunk_src_lock",
                                                 "smb2.ioctl.copy_chunk_dest_lock",
                                                 "smb2.ioctl.copy_chunk_bad_key",
                                                 "smb2.ioctl.copy_chunk_src_is_dest",
                                                 "smb2.ioctl.copy_chunk_src_is_dest_overlap",
                                                 "smb2.ioctl.copy_chunk_write_access",
                                                 "smb2.ioctl.copy_chunk_sparse_dest",
                                                 "smb2.ioctl.copy-chunk streams",
                                                 "smb2.ioctl.copy_chunk_across_shares",
                                                 "smb2.ioctl.copy_chunk_across_shares2",
                                                 "smb2.ioctl.copy_chunk_across_shares3"};
  return names;
}

}  // namespace smb::testing
