// The file behaviour suite of the journal drive run again through SMB: impacket as the client,
// the real mount helper and journal host as the server, the service double behind them, with the
// same expected results and the service holding the same tree once the queue is done.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/Base64.h"
#include "platform/Json.h"
#include "platform/JsonFrame.h"
#include "tests/native-smb/mount/ServedDriveFixture.h"
#include "tests/service/FaultPlan.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileBehaviourSuite.h"
#include "tests/support/PipedProgram.h"
#include "tests/support/RawDatabase.h"
#include "tests/support/RawFrame.h"

namespace nativemount {
namespace {

using kessa::Json;
using kessa::testing::FaultPlan;
using kessa::testing::FileBehaviourTarget;

// Debian's Python, which has impacket.
constexpr const char* kPython = "/usr/bin/python3";

// An NT status the server answered, as impacket reported it ("0xc0000035").
struct SmbRefusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The suite's calls as requests to the impacket peer, one frame each way.
class SmbTarget final : public FileBehaviourTarget {
 public:
  explicit SmbTarget(std::uint16_t port)
      : peer_({kPython, std::string(KESSA_MOUNT_FAKES) + "/impacket_files.py", std::to_string(port),
               "kessa", testing::kCredential, "kessa"},
              {}) {}
  ~SmbTarget() override {
    peer_.closeInput();
    peer_.wait();
  }

  void create(const std::string& path, bool folder) override {
    ask({{"operation", "create"}, {"path", path}, {"folder", folder}});
  }
  void write(const std::string& path, std::int64_t offset, const std::string& bytes) override {
    writeInPieces(path, offset, bytes, 0);
  }
  // The bytes as WRITEs of `piece` bytes each (0: one WRITE) on one handle.
  void writeInPieces(const std::string& path, std::int64_t offset, const std::string& bytes,
                     std::int64_t piece) {
    ask({{"operation", "write"},
         {"path", path},
         {"offset", offset},
         {"bytes", kessa::encodeBase64(kessa::bytesOf(bytes))},
         {"piece", piece}});
  }
  void truncate(const std::string& path, std::int64_t length) override {
    ask({{"operation", "truncate"}, {"path", path}, {"length", length}});
  }
  void rename(const std::string& from, const std::string& to, bool replace) override {
    ask({{"operation", "rename"}, {"path", from}, {"destination", to}, {"replace", replace}});
  }
  void remove(const std::string& path) override { ask({{"operation", "remove"}, {"path", path}}); }
  std::vector<std::string> list(const std::string& path) override {
    return ask({{"operation", "list"}, {"path", path}})["names"].get<std::vector<std::string>>();
  }
  std::string read(const std::string& path) override {
    const Json reply = ask({{"operation", "read"}, {"path", path}});
    return kessa::textOf(*kessa::decodeBase64(reply["bytes"].get<std::string>()));
  }
  std::string outcomeOf(std::exception_ptr failure) override {
    try {
      std::rethrow_exception(failure);
    } catch (const SmbRefusal& refusal) {
      const std::string status = refusal.what();
      if (status == "0xc0000035") return kExists;  // STATUS_OBJECT_NAME_COLLISION
      if (status == "0xc0000034" || status == "0xc000003a") return kNotFound;
      // The server answers the journal's refusal to remove a folder with children (409, EBUSY)
      // at CLOSE with its fallback STATUS_ACCESS_DENIED; a client can see no other reason.
      if (status == "0xc0000101" || status == "0xc0000022") return kNotEmpty;
      return status;
    }
  }

 private:
  Json ask(const Json& request) {
    const auto header =
        peer_.write(kessa::testing::rawFrame(request.dump())) ? peer_.read(4, 60) : std::nullopt;
    if (!header) throw std::runtime_error("the impacket peer stopped: " + errors());
    const std::uint32_t size = kessa::JsonFrame::lengthOf(*header);
    const auto reply = peer_.read(size, 60);
    if (!reply) throw std::runtime_error("the impacket peer stopped: " + errors());
    Json answer = kessa::json::parse(kessa::textOf(*reply));
    if (answer.contains("status")) throw SmbRefusal(answer["status"].get<std::string>());
    return answer;
  }
  std::string errors() {
    peer_.kill(SIGKILL);
    peer_.wait();
    return peer_.errors();
  }

  kessa::testing::PipedProgram peer_;
};

class MountHelperBehaviourTest : public testing::ServedDriveFixture {};

TEST_F(MountHelperBehaviourTest, TheFileBehaviourSuitePassesThroughSmbAndTheServiceEndsTheSame) {
  if (std::system((std::string(kPython) + " -c 'import impacket' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no impacket";
  }
  auto helper = serving();
  ASSERT_NE(port_, 0);
  {
    SmbTarget target(port_);
    kessa::testing::runFileBehaviourSuite(target);
  }
  const auto names = [&] {
    std::vector<std::string> listed;
    const Json children = model().call("list", Json{{"drive", drive_}, {"path", "/"}},
                                       harness_.service().token(), {});
    for (const auto& child : children) listed.push_back(child.at("path"));
    return listed;
  };
  ASSERT_TRUE(kessa::testing::eventually([&] {
    return remoteContent("/doc.txt") == "B" && names() == std::vector<std::string>{"/doc.txt"};
  })) << "the queue did not finish";
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(), 0) << helper->errorText();
}

// A client writing 4 KiB at a time (as smbnetfs does) makes one journal change a mebibyte, not
// one a WRITE: the helper joins a handle's adjacent writes before they reach the journal, and
// the close sends what it holds, so the bytes are all there when the handle is gone.
TEST_F(MountHelperBehaviourTest, WritesOfSmallPiecesBecomeFewJournalChanges) {
  if (std::system((std::string(kPython) + " -c 'import impacket' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no impacket";
  }
  // Uploads wait, so every change stays a row to count.
  for (const std::string& route :
       {FaultPlan::procedure("create"), std::string(FaultPlan::kContentWrite)}) {
    harness_.service().inject(
        route,
        kessa::testing::Fault::error(503, "Busy.").repeated(kessa::testing::Fault::kEveryTime));
  }
  constexpr std::int64_t kPiece = 4096;
  constexpr std::int64_t kPieces = 2 * 256 + 2;  // two mebibytes and a bit
  std::string content;
  for (std::int64_t index = 0; index < kPieces * kPiece; ++index) {
    content.push_back(static_cast<char>('a' + (index * 7 + index / kPiece) % 26));
  }
  auto helper = serving();
  ASSERT_NE(port_, 0);
  {
    SmbTarget target(port_);
    target.create("/pieces.bin", false);
    target.writeInPieces("/pieces.bin", 0, content, kPiece);
    EXPECT_EQ(target.read("/pieces.bin"), content);
  }
  std::int64_t rows = 0;
  {
    kessa::testing::RawDatabase database(journal());
    rows = std::stoll(database.text("SELECT count(*) FROM mutations WHERE state!='committed'"));
  }
  // The create and three writes when nothing came between the pieces; a pause of the client
  // longer than the helper waits for the next piece may cut one more.
  EXPECT_GE(rows, 4);
  EXPECT_LT(rows, kPieces / 8) << "the pieces were journaled one by one";
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(), 0) << helper->errorText();
}

}  // namespace
}  // namespace nativemount
