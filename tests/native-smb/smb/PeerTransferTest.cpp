// Whole files through smbclient against the server over a local folder: put then get of a
// random file, with each dialect, in reads and writes of 1 MiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "native-smb/interface/FileStatter.h"
#include "native-smb/interface/WritableFile.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/RunningServer.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

using kessa::testing::runProgram;

// Notes the largest read and write that reached the file system.
class MeasuredFilesystem : public kessa::testing::LocalFolderFilesystem {
 public:
  using LocalFolderFilesystem::LocalFolderFilesystem;

  std::atomic<std::size_t> largestRead = 0;
  std::atomic<std::size_t> largestWrite = 0;

  // Wraps each file opened here so its reads and writes are measured; the inherited whole-file
  // calls bypass the counters.
  std::unique_ptr<served::File> openFile(const std::string& path) override {
    return std::make_unique<Measured>(*this, LocalFolderFilesystem::openFile(path));
  }

 private:
  // Forwards to the opened file. The reference cast in the constructor throws std::bad_cast if
  // that file is not writable.
  class Measured : public served::WritableFile, public served::FileStatter {
   public:
    Measured(MeasuredFilesystem& owner, std::unique_ptr<served::File> inner)
        : owner_(owner),
          inner_(std::move(inner)),
          writable_(dynamic_cast<served::WritableFile&>(*inner_)) {}
    void close() override { inner_->close(); }
    std::size_t readAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
      // Notes the size asked for, not the count returned, so a short read at the end of a file
      // still counts in full.
      note(owner_.largestRead, buffer.size());
      return inner_->readAt(buffer, offset);
    }
    std::int64_t size() override { return inner_->size(); }
    void writeAt(kessa::ByteView bytes, std::int64_t offset) override {
      note(owner_.largestWrite, bytes.size());
      writable_.writeAt(bytes, offset);
    }
    void truncate(std::int64_t size) override { writable_.truncate(size); }
    void sync() override { writable_.sync(); }
    served::Stat stat() override { return dynamic_cast<served::FileStatter&>(*inner_).stat(); }

   private:
    // Raises `largest` to `size` without a lock. A failed exchange reloads `seen`: if 1048576
    // lands while another thread tries 131072 over 65536, that thread rereads 1048576 and stops,
    // so the maximum never drops.
    static void note(std::atomic<std::size_t>& largest, std::size_t size) {
      std::size_t seen = largest;
      while (size > seen && !largest.compare_exchange_weak(seen, size)) {
      }
    }
    MeasuredFilesystem& owner_;
    // Must stay declared before `writable_`, which is initialised from it and refers to the same
    // object.
    std::unique_ptr<served::File> inner_;
    served::WritableFile& writable_;
  };
};

TEST(PeerTransferTest, SmbclientPutThenGetRoundTripsWithEachDialect) {
  kessa::testing::TemporaryDirectory share;
  kessa::testing::TemporaryDirectory local;
  auto files = std::make_shared<MeasuredFilesystem>(share.path());
  testing::RunningServer server;
  server.server().share("kessa", files);

  std::string content(5 * 1024 * 1024, '\0');
  // A fixed seed gives the same 5 MiB on every run. The top byte of the state is used because the
  // low bits of such a generator repeat after short periods.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& byte : content) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<char>(state >> 56);
  }
  kessa::testing::writeFile(local / "original", content);

  for (const std::string dialect : {"SMB2_10", "SMB3_00", "SMB3"}) {
    SCOPED_TRACE(dialect);
    // Reset for each dialect, or the maximum reached by an earlier one would satisfy the checks
    // below.
    files->largestRead = 0;
    files->largestWrite = 0;
    const std::string name = "copy-" + dialect;
    const auto result =
        runProgram({"smbclient", "//127.0.0.1/kessa", "-p", std::to_string(server.port()), "-U",
                    std::string(testing::kUser) + "%" + testing::kPassword, "-m", dialect, "-c",
                    "put " + (local / "original").string() + " " + name + "; get " + name + " " +
                        (local / name).string()},
                   60);
    // A failed run ends the whole test, remaining dialects included, since the copies compared
    // next may not exist.
    ASSERT_EQ(result.status, 0) << result.output;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random bytes.
    EXPECT_TRUE(kessa::testing::readFile(share / name) == content) << "the share's copy differs";
    EXPECT_TRUE(kessa::testing::readFile(local / name) == content) << "the copy got back differs";
    // Exact equality fails on larger requests as well as on transfers split into smaller ones.
    EXPECT_EQ(files->largestWrite, 1024u * 1024u);
    EXPECT_EQ(files->largestRead, 1024u * 1024u);
  }
}

}  // namespace
}  // namespace smb
