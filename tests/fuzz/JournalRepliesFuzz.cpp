// The mount helper's file-system adapter fed the input as everything the journal host answers:
// the bytes arrive on the reply pipe as they stand (length-prefixed frames with JSON bodies, or
// anything else), while the adapter runs a fixed round of calls: stat, listings, streams, opens
// with reads, writes and size changes, renames, creation, removal and times. Each call consumes
// what reply the bytes give; any bytes must give results or std::system_error, never a crash,
// a time or size out of range, or a hang.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <thread>

#include "native-smb/interface/WritableFile.h"
#include "native-smb/mount/JournalBridge.h"
#include "native-smb/mount/JournalFilesystem.h"
#include "native-smb/smb/wire/FileTime.h"
#include "platform/UniqueFd.h"
#include "tests/fuzz/FuzzTarget.h"

namespace {

template <class Call>
void attempt(Call call) {
  try {
    call();
  } catch (const std::system_error&) {
    // A refusal of the host, a reply that does not parse, or the end of the replies.
  }
}

// Reported values are used as a front end uses them, so a value out of range shows.
void use(const served::Stat& stat) {
  if (stat.modTime) (void)smb::filetime(*stat.modTime);
}

void round(nativemount::JournalFilesystem& files) {
  attempt([&] { use(files.stat("/a")); });
  attempt([&] {
    for (const served::DirEntry& entry : files.listDir("/")) use(files.stat("/" + entry.name));
  });
  attempt([&] { files.listStreams("/a"); });
  attempt([&] {
    std::unique_ptr<served::File> file = files.openFile("/a");
    std::array<std::uint8_t, 64> buffer{};
    file->readAt(buffer, 0);
    file->readAt(buffer, 1 << 20);
    (void)file->size();
    if (auto* writable = dynamic_cast<served::WritableFile*>(file.get())) {
      writable->writeAt(kessa::bytesOf("xyz"), 3);
      writable->truncate(5);
      writable->sync();
    }
    file->close();
  });
  attempt([&] { files.openFile("/a:s")->close(); });
  attempt([&] { files.writeFile("/b", {}, 0644); });
  attempt([&] { files.mkDir("/d", 0755); });
  attempt([&] { files.renameWithOptions("/a", "/c", false); });
  attempt([&] { files.rename("/c", "/a"); });
  attempt([&] { files.setBasicInfo("/a", served::FileTimePoint{}, 0x20); });
  attempt([&] { files.deleteFile("/b"); });
  attempt([&] { files.deleteDir("/d"); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Replies the adapter stops reading end in a broken pipe for the writer, not in a signal.
  static const bool ignoringBrokenPipes = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignoringBrokenPipes;
  int requests[2];
  int replies[2];
  if (::pipe2(requests, O_CLOEXEC) != 0) return 0;
  if (::pipe2(replies, O_CLOEXEC) != 0) {
    ::close(requests[0]);
    ::close(requests[1]);
    return 0;
  }
  kessa::UniqueFd requestsIn(requests[0]);
  kessa::UniqueFd repliesOut(replies[1]);
  // The host's side: its requests are read and dropped, its replies are the input.
  std::thread reader([&] {
    std::array<std::uint8_t, 4096> sink{};
    while (::read(requestsIn.get(), sink.data(), sink.size()) > 0) {
    }
  });
  std::thread writer([&] {
    for (std::size_t at = 0; at < size;) {
      const ssize_t wrote = ::write(repliesOut.get(), data + at, size - at);
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    repliesOut.reset();  // the end of the replies
  });
  {
    nativemount::JournalBridge bridge{kessa::UniqueFd(requests[1]), kessa::UniqueFd(replies[0])};
    nativemount::JournalFilesystem files(bridge);
    round(files);
  }  // the bridge closes its pipe ends: the reader sees the end, the writer a broken pipe
  writer.join();
  reader.join();
  return 0;
}
