// The journal host as a real program, spawned with pipes against the service double: serving
// frames, the start-up and framing failures with their stop lines, the change channel, the
// control socket, and a host killed with -9 in the middle of writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "KessaCore/drive/LocalHistoryControl.h"
#include "KessaCore/drive/MountFrame.h"
#include "KessaCore/records/KessaFailure.h"
#include "VarnexJournalHost/Configuration.h"
#include "VarnexJournalHost/JournalHost.h"
#include "platform/Base64.h"
#include "platform/ContentRegion.h"
#include "platform/Json.h"
#include "platform/JsonFrame.h"
#include "platform/MountChannel.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/PipedProgram.h"
#include "tests/support/RawFrame.h"
#include "tests/support/RefusedPort.h"
#include "tests/support/ServiceHarness.h"

namespace kessa {
namespace {

using testing::PipedProgram;

// Turns a request into the bytes the host reads from its input: a length header and then the JSON
// text.
Bytes frameOf(const Json& request) { return testing::rawFrame(request.dump()); }

// The complete error output of a failed host, newline included. Tests compare it as a whole, so a
// second line or a stray warning would fail them too.
std::string stopLine(int status, const std::string& reason) {
  return "Journal host stopped (status " + std::to_string(status) + "): " + reason +
         " Pending changes are preserved.\n";
}

// Of mount.json problems the app mends by writing the file again.
std::string rewritable(const std::string& problem) {
  return problem + journalhost::Configuration::kWriteAgain;
}

// Runs the real host program against the service double. SetUp lays out the mount folder and
// runtime folder, start() spawns the host with its channels, and ask() exchanges one frame at a
// time over the pipes. The service's model serves as the other side, where tests make remote
// changes and look for uploaded ones.
class JournalHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_);
    // Sets the mode outright, since create_directories leaves it to the process's umask.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    writeConfiguration(configuration());
    // The app's side of the control socket finds it through the same runtime folder.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, because the pointer from getenv may no longer hold once the variable
    // is changed.
    if (old != nullptr) oldRuntime_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  // Puts back the old value, or removes the variable if there was none, so later tests in this
  // process do not look in a folder of this one.
  void TearDown() override {
    if (oldRuntime_) {
      ::setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // A valid configuration for the running service. Tests change a copy and write it before they
  // start the host.
  Json configuration() {
    return Json{{"endpoint", harness_.service().url()},
                {"token", harness_.service().token()},
                {"drive", drive_},
                {"name", "Work"}};
  }
  void writeConfiguration(const Json& value, mode_t mode = 0600) {
    testing::writeFile(folder_ / "mount.json", value.dump(), mode);
  }
  // Whether a descriptor is announced and whether it is really passed are separate parameters, so
  // a test can name a channel that is not open, or open one under a wrong name.
  std::unique_ptr<PipedProgram> start(std::vector<std::string> arguments = {},
                                      std::optional<std::string> changeFd = std::nullopt,
                                      bool descriptorThree = false,
                                      std::optional<std::string> contentFd = std::nullopt,
                                      int descriptorFour = -1) {
    // No arguments means the valid pair of mount folder and drive id. The program's own path is
    // put in front afterwards, so tests with wrong arguments leave it out.
    if (arguments.empty()) arguments = {folder_.string(), drive_};
    arguments.insert(arguments.begin(), KESSA_JOURNAL_HOST);
    PipedProgram::Options options;
    options.environment["XDG_RUNTIME_DIR"] = runtime_.string();
    options.environment["VARNEX_CHANGE_FD"] = changeFd;
    options.descriptorThree = descriptorThree;
    options.environment[MountChannel::kContentVariable] = contentFd;
    options.descriptorFour = descriptorFour;
    return std::make_unique<PipedProgram>(arguments, options);
  }
  // One request and its decoded reply; none when the host answered nothing.
  static std::optional<Json> ask(PipedProgram& host, const Json& request) {
    // Writing fails once the host has gone, and so do the reads below; each case becomes an empty
    // result and not an exception. The kill test relies on this to end its loop.
    if (!host.write(frameOf(request))) return std::nullopt;
    const auto header = host.read(4);
    if (!header) return std::nullopt;
    // The four header bytes give the length of the body, and exactly that many bytes are read, so
    // the next reply starts at its own header.
    const std::uint32_t length = JsonFrame::lengthOf(*header);
    const auto body = host.read(length);
    if (!body) return std::nullopt;
    return json::parse(*body);
  }

  // The order of declaration matters: drive_ is created through harness_, and folder_ needs both
  // for its path.
  testing::ServiceHarness harness_;
  const std::string drive_ = harness_.service().model().addDrive("Work");
  const std::filesystem::path folder_ = harness_.folder() / "Mounts" / drive_;
  const std::filesystem::path runtime_ = harness_.folder() / "runtime";
  std::optional<std::string> oldRuntime_;
};

// Input that ends between two frames is the normal way to stop: exit status 0 and nothing on the
// error output. Input ending inside a frame is one of the failures in the next test.
TEST_F(JournalHostTest, ServesAStatOfTheRootAndStopsCleanlyAtTheEndOfInput) {
  auto host = start();
  const auto reply = ask(*host, Json{{"operation", "stat"}, {"path", "/"}});
  ASSERT_TRUE(reply.has_value()) << host->errors();
  EXPECT_EQ((*reply)["entry"]["path"], "/");
  EXPECT_EQ((*reply)["entry"]["kind"], "directory");
  host->closeInput();
  EXPECT_EQ(host->wait(), 0);
  EXPECT_EQ(host->errors(), "");
}

// Each line names what is wrong and what to do; none quotes a value of mount.json.
TEST_F(JournalHostTest, EveryStartUpAndFramingFailureEndsWithItsStopLine) {
  using journalhost::Configuration;
  using journalhost::JournalHost;
  // Each case prepares its own files and input and returns the started host. The status is the one
  // written in the stop line; the program's exit status is checked apart from it.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<PipedProgram>()> run;
    int status;
    std::string reason;
  };
  // The same id with hyphens: a drive id, but not the configuration's text.
  std::string hyphened = drive_;
  std::erase(hyphened, '-');
  // The positions count the hyphens already inserted: after the one at 8, the next group of four
  // takes 9 to 12 and its hyphen goes to 13. 32 digits become groups of 8, 4, 4, 4 and 12.
  for (std::size_t at : {8, 13, 18, 23}) hyphened.insert(at, "-");
  // Replaces one member of a valid configuration, so that this member is the only reason to fail.
  // The file is written before the start because the host reads it then.
  const auto withMember = [&](const char* key, const Json& value) {
    Json other = configuration();
    other[key] = value;
    writeConfiguration(other);
    return start();
  };
  // Grouped by what goes wrong: the file and arguments, single members, framing, descriptors and
  // slots. Messages wrapped in rewritable() also carry the advice to write mount.json again.
  const Case cases[] = {
      {"mount.json of mode 0644",
       [&] {
         writeConfiguration(configuration(), 0644);
         return start();
       },
       403, Configuration::kNotPrivate},
      {"no mount.json",
       [&] {
         std::filesystem::remove(folder_ / "mount.json");
         return start();
       },
       403, rewritable(Configuration::kUnreadable)},
      {"one argument", [&] { return start({folder_.string()}); }, 400, JournalHost::kArguments},
      {"a drive argument that is a path",
       [&] {
         return start({folder_.string(), "../x"});
       },
       400, JournalHost::kNotADrive},
      {"the drive written differently",
       [&] {
         // The hyphened text names the same drive but is not the text in mount.json, and the two
         // are compared as texts.
         return start({folder_.string(), hyphened});
       },
       400, rewritable("mount.json is for another drive than " + hyphened + ".")},
      {"an empty token", [&] { return withMember("token", ""); }, 400, JournalHost::kNoToken},
      {"a drive that is no text", [&] { return withMember("drive", 7); }, 400,
       rewritable(R"(mount.json is invalid: key "drive": expected a string.)")},
      {"an ftp:// endpoint", [&] { return withMember("endpoint", "ftp://127.0.0.1/"); }, 400,
       rewritable(JournalHost::kNotAnEndpoint)},
      {"a cache folder of ../x", [&] { return withMember("cacheSupportDirectory", "../x"); }, 400,
       rewritable(Configuration::kRelativeCache)},
      {"a frame of length 0",
       [&] {
         auto host = start();
         host->write(testing::rawFrame(0, ""));
         return host;
       },
       400, "Invalid frame."},
      {"a frame over 4 MiB",
       [&] {
         auto host = start();
         // One byte over 4 MiB, which is 4194304. No body follows, so the host has to refuse by
         // the length alone and not wait for data.
         host->write(testing::rawFrame(4194305, ""));
         return host;
       },
       400, "Invalid frame."},
      {"three header bytes, then the end",
       [&] {
         auto host = start();
         // A header has four bytes. With three sent and the input closed, the host can tell a cut
         // frame from a regular end.
         host->write(Bytes{0, 0, 0});
         host->closeInput();
         return host;
       },
       500, "Truncated mount frame."},
      {"a body that is not JSON",
       [&] {
         auto host = start();
         // The announced length is right, so the frame itself is accepted and the failure is that
         // of its content.
         host->write(testing::rawFrame(3, "{{{"));
         return host;
       },
       500, "Invalid mount request."},
      {"descriptor 3 closed", [&] { return start({}, "3", false); }, 400,
       "Invalid change notification channel."},
      {"descriptor 4 closed", [&] { return start({}, std::nullopt, false, "4"); }, 400,
       "Invalid content region."},
      {"a content region of half a slot",
       [&] {
         // The region may go away when this function returns, because by then the host has been
         // started with a descriptor of its own.
         const ContentRegion half = ContentRegion::create(1, MountChannel::kMaximumIO / 2);
         return start({}, std::nullopt, false, "4", half.fd());
       },
       400, "Invalid content region."},
      {"a slot outside the content region",
       [&] {
         const ContentRegion region = ContentRegion::create(2, MountChannel::kMaximumIO);
         auto host = start({}, std::nullopt, false, "4", region.fd());
         // Two slots are numbered 0 and 1, so 2 is the first one outside.
         host->write(frameOf(Json{{"operation", "stat"}, {"path", "/"}, {"slot", 2}}));
         return host;
       },
       500, "Invalid mount request."},
      {"data in a slot without a content region",
       [&] {
         auto host = start();
         // A write whose data lies in a slot cannot be carried out when there is no region to read
         // it from. A read that merely names a slot is still served without one, as a later test
         // shows.
         host->write(frameOf(Json{{"operation", "write"},
                                  {"inode", "x"},
                                  {"offset", 0},
                                  {"slot", 0},
                                  {"slotBytes", 1}}));
         return host;
       },
       500, "Invalid mount request."},
      {"mount.json of []",
       [&] {
         writeConfiguration(Json::array());
         return start();
       },
       400, rewritable(Configuration::kNotAnObject)},
      {"mount.json without a token",
       [&] {
         Json other = configuration();
         other.erase("token");
         writeConfiguration(other);
         return start();
       },
       400, rewritable(R"(mount.json is invalid: missing key "token".)")},
      {"mount.json that is not JSON",
       [&] {
         // The text breaks off inside the token, so the parser's position lies within a value that
         // must not be quoted.
         testing::writeFile(folder_ / "mount.json", "{\"token\": \"x", 0600);
         return start();
       },
       400, rewritable(Configuration::kNotJson)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the case before did to mount.json, including its removal or its wider mode.
    writeConfiguration(configuration());
    auto host = c.run();
    // The exit status is 1 for each case, whatever status the line names. Waiting first also means
    // that the error output is complete when it is compared.
    EXPECT_EQ(host->wait(), 1);
    EXPECT_EQ(host->errors(), stopLine(c.status, c.reason));
    EXPECT_EQ(host->errors().find(harness_.service().token()), std::string::npos);
  }
}

// A drive never served here needs the service to start: one that does not answer is named.
TEST_F(JournalHostTest, AServiceThatDoesNotAnswerIsNamedInTheStopLine) {
  // Provides an endpoint at which connections are refused, so the host gets an answer from the
  // system at once instead of a long silence.
  const testing::RefusedPort refused;
  const std::string endpoint = refused.endpoint();
  Json other = configuration();
  other["endpoint"] = endpoint;
  writeConfiguration(other);
  auto host = start();
  EXPECT_EQ(host->wait(), 1);
  const std::string line = host->errors();
  // The text in the parentheses comes from the failed connection and can vary, so only the parts
  // before and after it are fixed.
  const std::string begins =
      "Journal host stopped (status 503): The service at " + endpoint + " did not answer (";
  const std::string ends = ")." + std::string(journalhost::JournalHost::kCheckService) +
                           " Pending changes are preserved.\n";
  EXPECT_EQ(line.rfind(begins, 0), 0u) << line;
  // The line must be longer than both fixed parts together. That rules out an empty cause, and
  // also a start and an end that overlap.
  EXPECT_TRUE(line.size() > begins.size() + ends.size() && line.ends_with(ends)) << line;
}

// The byte says only that something changed, not what. The app then asks by a list request, as
// this test does.
TEST_F(JournalHostTest, AChangeAtTheServiceIsOneByteOnTheChangeChannel) {
  auto host = start({}, "3", true);
  // A served request shows that the host is up before changes are counted.
  ASSERT_TRUE(ask(*host, Json{{"operation", "stat"}, {"path", "/"}}).has_value());
  // The first batch after start is a change whatever it holds.
  EXPECT_EQ(host->changes(10), 1);
  // The file is added at the service and not through the host, so the byte can only come from the
  // host following the service's changes.
  harness_.service().model().addFile(drive_, "/new.txt", bytesOf("x"));
  EXPECT_EQ(host->changes(10), 1);
  const auto listed = ask(*host, Json{{"operation", "list"}, {"path", "/"}});
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ((*listed)["entries"].size(), 1u);
  EXPECT_EQ((*listed)["entries"][0]["path"], "/new.txt");
  // The host's place in the change feed is kept beside mount.json, readable by the owner alone.
  EXPECT_EQ(testing::modeOf(folder_ / "change-cursor.json"), 0600u);
  host->closeInput();
  EXPECT_EQ(host->wait(), 0);
}

// Descriptor 3 is open in both turns, but only the exact text "3" announces it. "03" has the same
// number and still does not count.
TEST_F(JournalHostTest, AnyOtherChangeVariableMeansNoChannel) {
  for (const char* value : {"4", "03"}) {
    SCOPED_TRACE(value);
    auto host = start({}, value, true);
    ASSERT_TRUE(ask(*host, Json{{"operation", "stat"}, {"path", "/"}}).has_value());
    // A change that would give a byte if the channel were in use, so that the count of 0 below
    // means something.
    harness_.service().model().addFile(drive_, std::string("/") + value, bytesOf("x"));
    EXPECT_EQ(host->changes(1), 0);
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
  }
}

// Saves two versions through the host, then asks for the first one back over the control socket,
// the way the app does. The restore must show on the change channel once, and a refused one not at
// all.
TEST_F(JournalHostTest, ARestoreThroughTheControlSocketIsOneChangeByte) {
  // The service keeps refusing the upload, so the saved versions stay local.
  harness_.service().inject(
      testing::FaultPlan::procedure("create"),
      testing::Fault::error(503, "Busy.").repeated(testing::Fault::kEveryTime));
  auto host = start({}, "3", true);
  const auto created = ask(*host, Json{{"operation", "create"}, {"path", "/notes.txt"}});
  ASSERT_TRUE(created.has_value());
  const std::string inode = (*created)["entry"]["inode"];
  // Writes at offset 0 with the data in the frame as Base64. Both texts have three characters, so
  // the second replaces the first completely.
  const auto write = [&](const std::string& text) {
    return (*ask(*host, Json{{"operation", "write"},
                             {"inode", inode},
                             {"offset", 0},
                             {"bytes", encodeBase64(bytesOf(text))}}))["entry"];
  };
  const FileEntry first = FileEntry::fromJson(write("one"));
  const FileEntry current = FileEntry::fromJson(write("two"));
  // Takes the byte of the feed's first batch off the channel, so the count after the restore
  // covers the restore alone.
  host->changes(2);  // the first batch of the feed

  // The client derives the same identity that the host checks, from the account and this drive.
  const std::string identity = harness_.client()->journalIdentity(drive_);
  // The request names the state it expects to replace as well as the version to bring back, so it
  // is tied to the file as it stands now.
  LocalHistoryRestore request{
      .id = Uuid::random(), .identity = identity, .expected = current, .version = first};
  const FileEntry restored = LocalHistoryControl::restore(folder_, request);
  EXPECT_EQ(restored.path, "/notes.txt");
  EXPECT_EQ(host->changes(5), 1);
  // Reads with the inode the restore returned and asks for more than the three bytes there are;
  // the reply holds just the restored text.
  const auto read = ask(
      *host, Json{{"operation", "read"}, {"inode", restored.inode}, {"offset", 0}, {"length", 10}});
  EXPECT_EQ((*read)["bytes"], encodeBase64(bytesOf("one")));

  request.id = Uuid::random();
  // Has the length of an identity but belongs to no account here, so the refusal is about whose
  // request it is.
  request.identity = std::string(64, 'f');
  try {
    LocalHistoryControl::restore(folder_, request);
    ADD_FAILURE() << "a restore for another account was carried out";
  } catch (const KessaFailure& failure) {
    EXPECT_EQ(failure.status(), KessaFailure::kRefused);
    EXPECT_EQ(failure.message(), "This restore request belongs to another account or drive.");
  }
  EXPECT_EQ(host->changes(1), 0) << "a refused restore wrote a change byte";
  host->closeInput();
  EXPECT_EQ(host->wait(), 0);
  // Looks at the entry itself without following a link, so a leftover is seen whatever it is.
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::symlink_status(LocalHistoryControl::socketPath(folder_))))
      << "the host left its control socket";
}

// With the content region the helper hands it as descriptor 4, a request naming a slot is
// answered naming it back, a write's data is read from its slot and a read's put in its slot;
// a request naming none, or a host given no region, keeps the frame's own form.
TEST_F(JournalHostTest, DataCrossesThroughTheContentRegionForRequestsThatNameASlot) {
  // One and a half times the largest transfer, so no single read covers the file and a later one
  // runs past its end.
  const Bytes remote = testing::pattern(0, 3 * MountChannel::kMaximumIO / 2, 60);
  harness_.service().model().addFile(drive_, "/remote.bin", remote);
  const ContentRegion region = ContentRegion::create(2, MountChannel::kMaximumIO);
  auto host = start({}, std::nullopt, false, "4", region.fd());
  // A stat carries no data, yet its reply names the slot of the request, as any successful reply
  // to a slot request must.
  const auto stat = ask(*host, Json{{"operation", "stat"}, {"path", "/"}, {"slot", 0}});
  ASSERT_TRUE(stat.has_value()) << host->errors();
  EXPECT_EQ((*stat)["slot"], 0);
  EXPECT_EQ((*stat)["entry"]["path"], "/");
  const auto created = ask(*host, Json{{"operation", "create"}, {"path", "/a.bin"}});
  ASSERT_TRUE(created.has_value());
  EXPECT_FALSE(created->contains("slot"));
  const std::string inode = (*created)["entry"]["inode"];

  const Bytes data = testing::pattern(0, MountChannel::kMaximumIO, 59);
  // The data has to be in the slot before the request is sent, because the host may read it as
  // soon as the frame arrives.
  std::copy(data.begin(), data.end(), region.slot(1).begin());
  const auto wrote = ask(*host, Json{{"operation", "write"},
                                     {"inode", inode},
                                     {"offset", 0},
                                     {"slot", 1},
                                     {"slotBytes", data.size()}});
  ASSERT_TRUE(wrote.has_value());
  EXPECT_EQ((*wrote)["entry"]["size"], data.size());
  EXPECT_EQ((*wrote)["slot"], 1);

  // Clears the slot first, so bytes left there by an earlier step cannot pass for a result.
  std::fill(region.slot(0).begin(), region.slot(0).end(), 0);
  const auto read = ask(*host, Json{{"operation", "read"},
                                    {"inode", inode},
                                    {"offset", 5},
                                    {"length", data.size()},
                                    {"slot", 0}});
  ASSERT_TRUE(read.has_value());
  // Reading the file's full length from offset 5 runs past the end, so 5 bytes fewer are reported.
  // The whole reply is compared, which shows that the data is not sent in the frame as well.
  EXPECT_EQ(*read, (Json{{"slot", 0}, {"slotBytes", data.size() - 5}}));
  EXPECT_TRUE(std::equal(data.begin() + 5, data.end(), region.slot(0).begin()));
  const auto missing = ask(
      *host,
      Json{{"operation", "read"}, {"inode", "nothing"}, {"offset", 0}, {"length", 1}, {"slot", 1}});
  // A failed request is answered by its status alone, without naming the slot back.
  EXPECT_EQ(missing, (Json{{"status", 404}}));
  // The service's file, fetched the first time and served from memory the second, into either
  // slot and across the end.
  const auto remoteEntry = ask(*host, Json{{"operation", "stat"}, {"path", "/remote.bin"}});
  ASSERT_TRUE(remoteEntry.has_value());
  const std::string remoteInode = (*remoteEntry)["entry"]["inode"];
  for (const auto& [slot, offset] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1048576}}) {
    std::fill(region.slot(slot).begin(), region.slot(slot).end(), 0);
    const auto got = ask(*host, Json{{"operation", "read"},
                                     {"inode", remoteInode},
                                     {"offset", offset},
                                     {"length", MountChannel::kMaximumIO},
                                     {"slot", slot}});
    ASSERT_TRUE(got.has_value());
    // A read yields a full slot or whatever is left after the offset, if that is less.
    const std::size_t count =
        std::min<std::size_t>(MountChannel::kMaximumIO, remote.size() - offset);
    EXPECT_EQ(*got, (Json{{"slot", slot}, {"slotBytes", count}}));
    EXPECT_TRUE(std::equal(remote.begin() + offset, remote.begin() + offset + count,
                           region.slot(slot).begin()))
        << slot << " " << offset;
  }
  // The region is still there, but this request names no slot, so the data comes back in the frame
  // as Base64.
  const auto framed =
      ask(*host, Json{{"operation", "read"}, {"inode", inode}, {"offset", 0}, {"length", 3}});
  ASSERT_TRUE(framed.has_value());
  EXPECT_EQ(*framed, (Json{{"bytes", encodeBase64(Bytes(data.begin(), data.begin() + 3))}}));
  host->closeInput();
  EXPECT_EQ(host->wait(), 0);

  // Without a region the slot is only a question, which the reply answers by leaving it out.
  auto plain = start();
  // A second host on the same folder, started after the first has stopped. The inode and the
  // written data have to outlast the first one for this read to succeed.
  const auto read2 =
      ask(*plain,
          Json{{"operation", "read"}, {"inode", inode}, {"offset", 0}, {"length", 3}, {"slot", 0}});
  ASSERT_TRUE(read2.has_value());
  EXPECT_EQ(*read2, (Json{{"bytes", encodeBase64(Bytes(data.begin(), data.begin() + 3))}}));
  plain->closeInput();
  EXPECT_EQ(plain->wait(), 0);
}

// The limit applies to replies too. A reply that does not fit must not break the stream: the host
// sends a short status in its place and goes on.
TEST_F(JournalHostTest, AReplyOverFourMebibytesIsA507AndTheNextRequestIsServed) {
  auto& model = harness_.service().model();
  model.addFolder(drive_, "/big");
  // Large attribute maps make a short listing too long for one frame.
  const std::string value(900000, 'A');
  // Five attributes of 900000 characters make 4500000, over the 4194304 of a frame; four would
  // still fit with 3600000.
  for (int i = 0; i < 5; ++i) {
    const std::string path = "/big/f" + std::to_string(i);
    const Json added = model.addFile(drive_, path, bytesOf("x"));
    // Goes straight to the model with the head returned by the add, so the attributes are in place
    // before the host starts.
    model.call("metadata",
               Json{{"drive", drive_},
                    {"path", path},
                    {"expected", added["head"]},
                    {"xattrs", Json{{"a", value}}}},
               harness_.service().token(), {});
  }
  auto host = start();
  EXPECT_EQ(ask(*host, Json{{"operation", "list"}, {"path", "/big"}}), (Json{{"status", 507}}));
  // One entry with its 900000 characters fits in a frame, so the same file that was part of the
  // refused listing can be asked for alone.
  const auto next = ask(*host, Json{{"operation", "stat"}, {"path", "/big/f0"}});
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)["entry"]["path"], "/big/f0");
  host->closeInput();
  EXPECT_EQ(host->wait(), 0);
}

// A stream of writes to one file, the host killed with -9 at a random moment. Every write whose
// reply was read must be in the file after a restart and must reach the service exactly once.
TEST_F(JournalHostTest, AHostKilledInTheMiddleOfWritesLosesNoAcknowledgedWrite) {
  // The fixed seed repeats the delay from run to run. Where in a write the kill falls still
  // depends on timing.
  std::mt19937 random(20261217);
  // Holds the lines whose replies have been read. Its length is also the offset of the next write,
  // so the file grows without gaps.
  std::string acknowledged;
  {
    auto host = start();
    const auto created = ask(*host, Json{{"operation", "create"}, {"path", "/log.txt"}});
    ASSERT_TRUE(created.has_value());
    const std::string inode = (*created)["entry"]["inode"];
    std::atomic<bool> killed = false;
    std::thread killer([&] {
      // Waits between 200 and 799 ms, which leaves time for some writes before the kill.
      std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 600));
      host->kill(SIGKILL);
      killed = true;
    });
    // The flag is one way out of the loop; the usual one is an ask() that finds the host gone.
    for (int i = 0; !killed; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      const auto reply = ask(*host, Json{{"operation", "write"},
                                         {"inode", inode},
                                         {"offset", acknowledged.size()},
                                         {"bytes", encodeBase64(bytesOf(line))}});
      // A reply with a status reports a failure and acknowledges nothing. After a lost reply it is
      // unknown whether the line was saved, so it is not added.
      if (!reply || reply->contains("status")) break;
      acknowledged += line;
    }
    // The thread uses the host, so it has to end before the host is waited for and goes out of
    // scope.
    killer.join();
    // A program ended by a signal is reported as 128 plus its number, as shells do: 137 for
    // SIGKILL.
    EXPECT_EQ(host->wait(), 128 + SIGKILL);
  }
  // Without a single acknowledged line the comparisons below would hold for an empty text and show
  // nothing.
  ASSERT_FALSE(acknowledged.empty()) << "no write was answered before the kill";

  auto host = start();
  const auto entry = ask(*host, Json{{"operation", "stat"}, {"path", "/log.txt"}});
  ASSERT_TRUE(entry.has_value());
  const std::string inode = (*entry)["entry"]["inode"];
  const std::int64_t size = (*entry)["entry"]["size"];
  // The file may be longer than the acknowledged text: the last write can have been saved just
  // before the kill cut off its reply.
  ASSERT_GE(size, static_cast<std::int64_t>(acknowledged.size()));
  const auto read = ask(
      *host,
      Json{
          {"operation", "read"}, {"inode", inode}, {"offset", 0}, {"length", acknowledged.size()}});
  ASSERT_TRUE(read.has_value());
  const Bytes bytes = *decodeBase64((*read)["bytes"].get<std::string>());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), acknowledged);

  // The replay reaches the service with the bytes of every acknowledged write, once.
  ASSERT_TRUE(testing::eventually([&] {
    try {
      auto& model = harness_.service().model();
      const Json remote = model.entry(drive_, "/log.txt");
      // The size at the service must match the host's exactly. A line replayed as a second
      // addition would make the remote file longer, and a missing one shorter.
      if (remote["size"] != size) return false;
      const Bytes content = model.readContent({{"drive", drive_},
                                               {"inode", remote["inode"].get<std::string>()},
                                               {"offset", "0"},
                                               {"length", std::to_string(size)}});
      // Compares the beginning only, since one unacknowledged line may follow.
      return std::string(content.begin(), content.end()).starts_with(acknowledged);
    } catch (const std::exception&) {
      // Until the create has been replayed the file is unknown to the service and the lookup
      // throws. That means not yet, so it is tried again.
      return false;
    }
  })) << "the saved writes did not reach the service";
  host->closeInput();
  EXPECT_EQ(host->wait(), 0);
}

}  // namespace
}  // namespace kessa
