// The updater against a real HTTPS feed on loopback, signed with a key made for the run, over an
// install root of real folders whose release is a stub program that prints its version. The
// app's own update controller is the delegate, so each case ends in what the user would see.
// Every refusal leaves the install root exactly as it was, with no staging folder behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VarnexKessa/app/updates/FeedUpdater.h"
#include "VarnexKessa/model/AppUpdates.h"
#include "platform/Json.h"
#include "platform/Sha256.h"
#include "tests/VarnexKessa/app/updates/UpdateFeedServer.h"
#include "tests/VarnexKessa/support/ManualExecutor.h"
#include "tests/support/Files.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;
using testing::UpdateFeedServer;

// Relative to a release folder, so the same text names the program under versions/<build>, behind
// the current link and as an entry of the tarball.
constexpr const char* kProgram = "bin/varnex-kessa";

// The version is baked into the script's text: stubProgram("1.1") prints "Varnex Kessa 1.1" and a
// newline, which lets a test tell by running the program which release is in place.
std::string stubProgram(const std::string& version) {
  return "#!/bin/sh\necho 'Varnex Kessa " + version + "'\n";
}

// Records what the updater showed the user; the test answers offers.
class RecordingPrompt final : public UpdatePrompt {
 public:
  // The item and its answer are stored at the same index and nothing is answered here, so an offer
  // stays open until a test calls its function.
  void offer(const UpdateItem& item, std::function<void(bool)> answer) override {
    offers.push_back(item);
    answers.push_back(std::move(answer));
  }
  // A count, not a flag: checkByHand() compares it with the value from before the check, so an
  // earlier "up to date" cannot pass for a new one.
  void upToDate() override { ++upToDateShown; }

  std::vector<UpdateItem> offers;
  std::vector<std::function<void(bool)>> answers;
  int upToDateShown = 0;
};

// Every entry under `root` with its link target or file bytes: what "untouched" compares.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // The iterator does not descend through links to folders, so the release behind `current` is
  // listed once, under versions/.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    // Links are tested first because the other tests follow them. Without this, `current` would be
    // recorded as "folder" and a switch to another release would go unnoticed; now it reads "->
    // versions/1000".
    if (entry.is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      tree[name] = kessa::testing::readFile(entry.path());
    } else {
      tree[name] = "folder";
    }
  }
  return tree;
}

// Each test starts from an install root holding one release, build 1000, with `current` pointing
// at it. A test publishes a feed, calls startUpdates(), then drives the updater through
// checkByHand() and acceptOffer(), and reads the outcome from `updates`, `prompt`, `restarted` and
// the folders under `root`.
class FeedUpdaterTest : public ::testing::Test {
 protected:
  FeedUpdaterTest() {
    fs::create_directories(root / "versions" / "1000" / "bin");
    kessa::testing::writeFile(root / "versions" / "1000" / kProgram, stubProgram("1.0"), 0755);
    // The link's text is relative to the install root. An install is expected to leave the same
    // form behind, "versions/1001", which the first test compares literally.
    fs::create_directory_symlink("versions/1000", root / "current");
  }

  // The app's update controller over a FeedUpdater trusting `key` and the run's authority.
  void startUpdates(const fs::path& program) {
    // The factory receives the delegate that the updater reports to. `program` is captured by
    // copy, so the factory does not depend on a path that the caller may have built only for this
    // call.
    updates = std::make_unique<AppUpdates>(
        settings, AppInfo{}, [this, program](UpdaterDelegate& delegate) {
          // The key that signs the releases stands second in the list, so a good feed is accepted
          // only if the updater tries more than the first key.
          FeedUpdaterSetup setup{.feedUrl = server.origin() + "/updates/feed.json",
                                 .publicKeys = {other.publicKey(), key.publicKey()},
                                 .certificateAuthorities = server.authority().string(),
                                 .installRoot = root,
                                 .program = program};
          // The restart only records the path it was given. The test process lives on, and
          // acceptOffer() takes the recorded path as the sign that the install finished.
          return std::make_unique<FeedUpdater>(
              std::move(setup),
              FeedUpdaterParts{.executor = executor,
                               .workers = workers,
                               .settings = settings,
                               .clock = clock,
                               .prompt = prompt,
                               .restart = [this](const fs::path& started) { restarted = started; }},
              delegate);
        });
    updates->start();
  }
  void startUpdates() { startUpdates(root / "current" / kProgram); }

  // A manifest offering `archive` as `build`, served at /releases/<build>.tar.gz.
  kessa::Json offer(const std::string& build, const kessa::Bytes& archive) {
    // The archive is put on the server before the manifest that names it is published, because
    // this call is evaluated as an argument of publish(). Offering the same build again replaces
    // the archive at that path.
    const std::string path = "/releases/" + build + ".tar.gz";
    server.serve(path, {.body = archive});
    // The version is "1." and the build's last digit: "1001" gives "1.1" and "1000" gives "1.0".
    // "999" gives "1.9", a higher version than the installed one with a lower build, so the
    // older-build case passes only if builds decide. Size and checksum come from the very bytes
    // served, and the manifest stays valid for 86,400 seconds, one day of the manual clock.
    return {{"build", build},
            {"version", "1." + build.substr(build.size() - 1)},
            {"archive", server.origin() + path},
            {"size", archive.size()},
            {"sha256", kessa::Sha256::hex(archive)},
            {"expires", clock.wallSeconds() + 86'400}};
  }
  // Publishes `manifest` signed by `signer` (none: without a signature).
  void publish(const kessa::Json& manifest, const testing::SigningKey* signer) {
    // The manifest is turned into text once, and those bytes are both served and signed. Changes
    // that a case makes to the manifest beforehand are therefore covered by a valid signature.
    const std::string text = manifest.dump();
    const kessa::Bytes bytes(text.begin(), text.end());
    server.serve("/updates/feed.json", {.body = bytes});
    if (signer) {
      server.serve("/updates/feed.json.sig", {.body = signer->sign(bytes)});
    } else {
      // A signature left by an earlier publish() must go. Otherwise an unsigned feed would be met
      // with a signature that does not match it, which is a different refusal from having none.
      server.remove("/updates/feed.json.sig");
    }
  }
  kessa::Bytes release(const std::string& version) {
    return testing::tarball({{.name = "bin", .type = 'd', .mode = 0755},
                             {.name = kProgram, .mode = 0755, .content = stubProgram(version)}});
  }

  // The user's check, to its prompt or its failure.
  void checkByHand() {
    // Both counts are taken before the check starts, so only a prompt that this check causes can
    // end the wait.
    const std::size_t offers = prompt.offers.size();
    const int upToDate = prompt.upToDateShown;
    updates->checkForUpdates();
    // A check ends in one of three ways: a new offer, a new "up to date", or an issue. An issue
    // counts only once checking is possible again, so the next step does not start while the
    // failed one is still winding up. A timeout ends this helper but not the test that called it.
    ASSERT_TRUE(executor.runUntil(
        [&] {
          return prompt.offers.size() > offers || prompt.upToDateShown > upToDate ||
                 (updates->issue.get() && updates->canCheck.get());
        },
        60));
  }
  // Installs the last offer, to the restart or the failure.
  void acceptOffer() {
    // The last answer belongs to the last offer. There must be one, since back() on an empty
    // vector is undefined, so callers first assert that the offer came.
    prompt.answers.back()(true);
    // `restarted` is never reset, so after a successful install a second wait in the same test
    // would end at once.
    ASSERT_TRUE(executor.runUntil(
        [&] { return restarted || (updates->issue.get() && updates->canCheck.get()); }, 120));
  }

  // Declared first, so it is removed last, after everything that keeps files in it has been
  // destroyed. `root` and `settings` are built from it and need it to exist.
  kessa::testing::TemporaryDirectory home;
  const fs::path root = home / "share" / "varnex-kessa" / "app";
  kessa::testing::ManualClock clock;
  testing::ManualExecutor executor{clock};
  SettingsStore settings{home / "config"};
  UpdateFeedServer server;
  testing::SigningKey key;    // the release key
  testing::SigningKey other;  // the other slot's key
  RecordingPrompt prompt;
  // Empty until the updater asks for a restart, then the program path it asked for.
  std::optional<fs::path> restarted;
  kessa::TaskGroup workers;  // after what its work uses: it ends first
  // Declared last and so destroyed first, while the workers, prompt, settings and executor that
  // the updater was given still exist.
  std::unique_ptr<AppUpdates> updates;
};

// The whole accepted path in one run: offer, consent, download, unpacking, the switch of
// `current`, and the request to restart. The assertions before acceptOffer() fix what a check
// alone may do; those after it fix what an install must leave.
TEST_F(FeedUpdaterTest, ANewerSignedReleaseIsOfferedInstalledAndRunWithThePreviousKept) {
  publish(offer("1001", release("1.1")), &key);
  startUpdates();
  ASSERT_TRUE(updates->canCheck.get());
  checkByHand();
  ASSERT_EQ(prompt.offers, (std::vector<UpdateItem>{{"1001", "1.1"}}));
  EXPECT_EQ(updates->available.get(), (AppUpdates::Release{"1001", "1.1"}));
  EXPECT_EQ(updates->lastChecked.get(), clock.wallSeconds());
  // Nothing of the release is on disk before the user says so.
  EXPECT_FALSE(fs::exists(root / "versions" / "1001"));

  acceptOffer();
  ASSERT_EQ(updates->issue.get(), std::nullopt);
  // The restart goes through `current`, not straight to versions/1001, so the same path starts
  // whichever release the link names.
  ASSERT_EQ(restarted, root / "current" / kProgram);
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/1001");
  // Running the program through the link checks several things at once: the link resolves, the
  // unpacked file is still executable, and its content is the new release's.
  const kessa::testing::ProgramResult run = kessa::testing::runProgram({restarted->string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "Varnex Kessa 1.1\n");
  EXPECT_EQ(kessa::testing::readFile(root / "versions" / "1000" / kProgram), stubProgram("1.0"));
  EXPECT_EQ(updates->available.get(), std::nullopt);
  // Only names beginning with "staging" are looked for here, directly under the root; the loop
  // after this one accepts nothing but the two builds under versions/.
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("staging")) << entry.path();
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "versions")) {
    EXPECT_TRUE(entry.path().filename() == "1000" || entry.path().filename() == "1001")
        << entry.path();
  }
}

// The scheduled check finds the same release as a check by hand would, but it reaches only the
// controller's state: `available` is set and a reminder is due, while no prompt appears and
// nothing is installed.
TEST_F(FeedUpdaterTest, AScheduledCheckOnlyTellsTheControllerAndCanBeTurnedOff) {
  publish(offer("1001", release("1.1")), &key);
  startUpdates();
  ASSERT_TRUE(updates->automaticallyChecks.get());
  executor.advance(FeedUpdater::kFirstCheckDelaySeconds);
  // The wait is on `available`, as a scheduled check shows no prompt that could end it.
  ASSERT_TRUE(executor.runUntil([&] { return updates->available.get().has_value(); }, 60));
  EXPECT_TRUE(prompt.offers.empty());
  EXPECT_TRUE(updates->shouldShowReminder(clock.wallSeconds()));
  EXPECT_FALSE(fs::exists(root / "versions" / "1001"));

  // Off: no further scheduled check, and the choice is kept for the next start.
  updates->setAutomaticallyChecks(false);
  EXPECT_FALSE(updates->automaticallyChecks.get());
  // Read from the settings store under the updater's own key, so this is the stored choice and not
  // the controller's copy of it.
  EXPECT_EQ(settings.get<bool>(FeedUpdater::kAutomaticKey), false);
}

// One updater goes through all the cases in turn, so each also shows that it recovers from the
// refusal before it. The correct install is captured once, ahead of the first check, and compared
// after each case.
TEST_F(FeedUpdaterTest, EveryRefusalLeavesTheInstallAsItWas) {
  // Order matters here: offer() serves the sound archive and records its checksum, and only then
  // is the damaged one put at the same path. Flipping one bit leaves the length alone, so the
  // checksum is what gives it away.
  const auto flipped = [this] {
    kessa::Json manifest = offer("1001", release("1.1"));
    kessa::Bytes damaged = release("1.1");
    damaged[damaged.size() / 2] ^= 0x01;
    server.serve("/releases/1001.tar.gz", {.body = damaged});
    return manifest;
  };
  // The extra entries follow a complete, valid release, so the refusal has to come in the middle
  // of an archive that began well.
  const auto entries = [this](std::vector<TarEntry> extra) {
    std::vector<TarEntry> all = {{.name = "bin", .type = 'd', .mode = 0755},
                                 {.name = kProgram, .mode = 0755, .content = stubProgram("1.1")}};
    all.insert(all.end(), extra.begin(), extra.end());
    return offer("1001", testing::tarball(all));
  };
  struct Case {
    const char* name;
    // A function and not a finished manifest, because making one also serves its archive. Most
    // cases share /releases/1001.tar.gz, and each must put its own archive there just before it
    // runs.
    std::function<kessa::Json()> manifest;
    // Not owned. It points at a key that outlives the table; null publishes the feed without a
    // signature.
    const testing::SigningKey* signer;
    // The issue the user sees; none: nothing offered, "up to date".
    std::optional<std::string> issue;
    bool offered = false;  // the refusal comes at install, after the offer
  };
  // A sound key pair that is missing from the updater's list, so its signatures are well formed
  // but belong to nobody it knows.
  const testing::SigningKey stranger;
  const std::string failed = "Could not check or install the update. ";
  const std::string refused = failed + "The update archive was refused: ";
  // Faults in the feed itself are refused during the check, before an offer. Faults that show only
  // in the archive's bytes, its entries or its download come after the user has accepted, and
  // those cases set `offered`. The same build and an older one are no faults: they expect no issue
  // and one "up to date".
  const std::vector<Case> cases = {
      {"a flipped byte in the archive", flipped, &key,
       failed + "The update download is damaged: its checksum differs.", true},
      {"an unknown key", [&] { return offer("1001", release("1.1")); }, &stranger,
       failed + "The update feed is not signed by Varnex Kessa."},
      {"no signature", [&] { return offer("1001", release("1.1")); }, nullptr,
       failed + "The update feed is not signed."},
      {"the same build", [&] { return offer("1000", release("1.0")); }, &key, std::nullopt},
      {"an older build", [&] { return offer("999", release("0.9")); }, &key, std::nullopt},
      {"an expired manifest",
       [&] {
         kessa::Json manifest = offer("1001", release("1.1"));
         // Set to the clock's present second and not to an earlier one: a manifest counts as
         // expired once its time is reached.
         manifest["expires"] = clock.wallSeconds();
         return manifest;
       },
       &key, failed + "The update feed has expired."},
      {"an entry ../x", [&] { return entries({{.name = "../x", .content = "x"}}); }, &key,
       refused + "the entry \"../x\" climbs out with \"..\".", true},
      {"an absolute entry", [&] { return entries({{.name = "/tmp/x", .content = "x"}}); }, &key,
       refused + "the entry \"/tmp/x\" is an absolute path.", true},
      {"a link out of the folder",
       [&] { return entries({{.name = "bin/escape", .type = 'l', .target = "../../.."}}); }, &key,
       refused + "the link \"bin/escape\" points outside the release.", true},
      {"an absolute link",
       [&] { return entries({{.name = "bin/etc", .type = 'l', .target = "/etc"}}); }, &key,
       refused + "the link \"bin/etc\" points outside the release.", true},
      {"a hard link out of the folder",
       [&] { return entries({{.name = "bin/passwd", .type = 'h', .target = "../etc/passwd"}}); },
       &key, refused + "the entry \"../etc/passwd\" climbs out with \"..\".", true},
      {"a set-id file",
       [&] { return entries({{.name = "bin/helper", .mode = 04755, .content = "x"}}); }, &key,
       refused + "the entry \"bin/helper\" sets a user or group id.", true},
      {"a device file", [&] { return entries({{.name = "null", .type = 'c', .mode = 0666}}); },
       &key, refused + "the entry \"null\" is not a file, folder or link.", true},
      {"an http archive",
       [&] {
         kessa::Json manifest = offer("1001", release("1.1"));
         // The host is the feed's own, but the scheme is not HTTPS. The manifest itself can be
         // judged on this, so no offer is made.
         manifest["archive"] = "http://127.0.0.1/releases/1001.tar.gz";
         return manifest;
       },
       &key, failed + "The update feed names an archive outside its own secure server."},
      {"a redirect of the archive to another host",
       [&] {
         kessa::Json manifest = offer("1001", release("1.1"));
         server.serve("/releases/1001.tar.gz",
                      {.status = 302, .location = "https://localhost/elsewhere.tar.gz"});
         return manifest;
       },
       &key, failed + "The update was redirected elsewhere, which is refused.", true},
  };
  const std::map<std::string, std::string> before = treeOf(root);
  startUpdates();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.manifest(), c.signer);
    const int upToDate = prompt.upToDateShown;
    const std::size_t offers = prompt.offers.size();
    checkByHand();
    if (c.offered) {
      // Asserted, not merely expected, because acceptOffer() needs an open offer to answer.
      ASSERT_EQ(prompt.offers.size(), offers + 1);
      EXPECT_EQ(updates->issue.get(), std::nullopt);
      acceptOffer();
      EXPECT_FALSE(restarted);
      EXPECT_EQ(updates->available.get(), std::nullopt);
    } else {
      EXPECT_EQ(prompt.offers.size(), offers);
      // With an issue the count must stay as it was; without one it must rise by one. "No
      // signature" adds 0 and "the same build" adds 1.
      EXPECT_EQ(prompt.upToDateShown, upToDate + (c.issue ? 0 : 1));
    }
    // For a case without an issue this also shows that the previous case's issue was cleared: "the
    // same build" follows "no signature", which left one.
    EXPECT_EQ(updates->issue.get(), c.issue);
    EXPECT_TRUE(updates->canCheck.get());
    EXPECT_EQ(treeOf(root), before);
  }
}

TEST_F(FeedUpdaterTest, AProgramOutsideTheInstallRootGetsNoUpdates) {
  fs::create_directories(home / "usr" / "bin");
  kessa::testing::writeFile(home / "usr" / "bin" / "varnex-kessa", stubProgram("1.0"), 0755);
  // A valid newer release is on offer, so the place of the program is the reason that nothing is
  // offered.
  publish(offer("1001", release("1.1")), &key);
  startUpdates(home / "usr" / "bin" / "varnex-kessa");
  // Unsupported here: updated elsewhere, which the settings say plainly, and no failure.
  EXPECT_TRUE(updates->updatedElsewhere.get());
  EXPECT_EQ(updates->issue.get(), std::nullopt);
  EXPECT_FALSE(updates->canCheck.get());
  updates->checkForUpdates();
  // checkByHand() would not do here: neither a prompt nor an issue is expected, so its wait would
  // run out. Letting the executor go idle shows that the request led to nothing.
  executor.runUntilIdle();
  EXPECT_TRUE(prompt.offers.empty());
  EXPECT_FALSE(fs::exists(root / "versions" / "1001"));
}

}  // namespace
}  // namespace varnex
