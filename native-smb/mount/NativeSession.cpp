#include "native-smb/mount/NativeSession.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "native-smb/mount/NativeShareName.h"
#include "native-smb/mount/PromptedProgram.h"
#include "platform/AtomicFile.h"
#include "platform/FuseConnection.h"
#include "platform/Json.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessStatus.h"
#include "platform/SecureRandom.h"
#include "platform/UrlParts.h"

extern char** environ;

namespace nativemount {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMaximumConfiguration = 1 << 20;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// What mends a mount.json the helper cannot read.
constexpr const char* kWriteAgain = " Mount the drive again from Varnex Kessa to write it anew.";

// lstat of `path`, or none when it does not exist or cannot be examined.
std::optional<struct stat> examine(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

bool isPrivateFolder(const std::optional<struct stat>& status) {
  return status && S_ISDIR(status->st_mode) && (status->st_mode & 077) == 0;
}

std::string hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t index = 0; index < count; ++index) {
    text += kDigits[bytes[index] >> 4];
    text += kDigits[bytes[index] & 0xF];
  }
  return text;
}

// The display name of mount.json, read through the bounded private-file reader.
std::string displayName(const fs::path& resource) {
  kessa::Bytes bytes;
  try {
    bytes = kessa::PrivateFiles().read(resource / "mount.json", kMaximumConfiguration,
                                       kessa::PrivateFiles::Check::owned, {});
  } catch (const std::system_error& failure) {
    fail("mount.json cannot be read (" + failure.code().message() + ")." + kWriteAgain);
  }
  kessa::Json configuration;
  try {
    configuration = kessa::json::parse(std::string(bytes.begin(), bytes.end()));
  } catch (const std::exception&) {
    configuration = nullptr;
  }
  if (!configuration.is_object())
    fail(std::string("mount.json is not a JSON object.") + kWriteAgain);
  const auto name = configuration.find("name");
  if (name == configuration.end()) return "";
  if (!name->is_string()) fail(std::string("mount.json's \"name\" is not a text.") + kWriteAgain);
  return name->get<std::string>();
}

// The target of the session native-session.json records while its helper still runs; none
// when there is no such record or its helper is gone.
std::optional<std::string> runningSessionTarget(const fs::path& resource) {
  try {
    const kessa::Bytes bytes =
        kessa::PrivateFiles().read(resource / "native-session.json", kMaximumConfiguration,
                                   kessa::PrivateFiles::Check::owned, {});
    const kessa::Json record = kessa::json::parse(std::string(bytes.begin(), bytes.end()));
    const auto pid = static_cast<pid_t>(record.at("pid").get<std::int64_t>());
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return std::nullopt;
    return record.at("target").get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string fuseSourceOf(const std::string& username, std::int64_t port, const std::string& share) {
  // The share as one URL path segment: no blank, comma or "/" is left in the source.
  return "//" + username + "@127.0.0.1:" + std::to_string(port) + "/" +
         kessa::percentEncoded(share, "$&+:=@");
}

// True when the comma-separated `options` hold `option` as one of them.
bool hasOption(std::string_view options, std::string_view option) {
  while (!options.empty()) {
    const std::size_t cut = options.find(',');
    if (options.substr(0, cut) == option) return true;
    options.remove_prefix(cut == std::string_view::npos ? options.size() : cut + 1);
  }
  return false;
}

// The session record of `resource`, or none when there is none or it cannot be read.
std::optional<kessa::Json> sessionRecord(const fs::path& resource) {
  try {
    const kessa::Bytes bytes =
        kessa::PrivateFiles().read(resource / "native-session.json", kMaximumConfiguration,
                                   kessa::PrivateFiles::Check::owned, {});
    return kessa::json::parse(std::string(bytes.begin(), bytes.end()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// True when `row` is the FUSE mount `record` names: its type, target and source, mounted by
// this process's user.
bool recordsFuseRow(const kessa::Json& record, const kessa::MountTable::Entry& row) {
  if (row.type != std::string("fuse.") + NativeSession::kFuseSubtype) return false;
  try {
    return record.at("transport") == MountTransport::recordName(MountTransport::Kind::fuse) &&
           record.at("target") == row.mountPoint.string() &&
           row.source == fuseSourceOf(record.at("username").get<std::string>(),
                                      record.at("port").get<std::int64_t>(),
                                      record.at("share").get<std::string>()) &&
           hasOption(row.options, "user_id=" + std::to_string(::getuid()));
  } catch (const std::exception&) {
    // A record of another form names no mount of ours.
    return false;
  }
}

std::vector<kessa::MountTable::Entry> readTable(const fs::path& table) {
  std::ifstream file(table);
  if (!file) throw std::system_error(errno, std::generic_category(), table.string());
  std::ostringstream text;
  text << file.rdbuf();
  return kessa::MountTable::parse(text.str());
}

// The helper's environment for the mount program: the C locale, and none of the variables
// through which mount.cifs would take a password without asking.
std::vector<std::string> mountEnvironment() {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (variable.starts_with("PASSWD=") || variable.starts_with("PASSWD_FD=") ||
        variable.starts_with("PASSWD_FILE=") || variable.starts_with("LC_ALL=")) {
      continue;
    }
    variables.emplace_back(variable);
  }
  variables.emplace_back("LC_ALL=C");
  return variables;
}

}  // namespace

NativeSession::NativeSession(std::string resource, std::string drive, fs::path target,
                             SystemMount system, kessa::FileLock lock)
    : resource_(std::move(resource)),
      drive_(std::move(drive)),
      target_(std::move(target)),
      system_(std::move(system)),
      lock_(std::move(lock)) {}

NativeSession::~NativeSession() { close(); }

std::unique_ptr<NativeSession> NativeSession::prepare(const std::string& resource,
                                                      const std::string& drive,
                                                      const std::string& target,
                                                      SystemMount system) {
  if (!resource.starts_with("/") || !target.starts_with("/") || target.ends_with("/") ||
      fs::path(target).lexically_normal().string() != target) {
    fail("invalid native mount paths");
  }
  const fs::path given(target);
  const fs::path resolved = fs::canonical(given.parent_path()) / given.filename();

  const std::optional<struct stat> folder = examine(resource);
  if (!isPrivateFolder(folder)) fail("mount directories must be private");
  if (folder->st_uid != ::getuid()) fail("mount directories have another owner");

  std::optional<kessa::FileLock> lock =
      kessa::FileLock::tryLock(kessa::FileLock::open(fs::path(resource) / "native-session.lock"));
  if (!lock) lock = lockAfterDeadHelper(resource, system);
  if (!lock) {
    if (const auto running = runningSessionTarget(resource)) {
      fail("this drive is already mounted at " + *running);
    }
    fail("native drive is already starting or stopping");
  }

  std::uint8_t random[16];
  kessa::SecureRandom::fill(random);
  std::unique_ptr<NativeSession> session(
      new NativeSession(resource, drive, resolved, std::move(system), std::move(*lock)));
  session->username_ = "kessa-" + hex(random, sizeof random);
  session->share_ = NativeShareName::of(displayName(resource));

  session->transport_ = MountTransport::ofThisProcess(session->system_.filesystems);

  for (const kessa::MountTable::Entry& row : readTable(session->system_.mountTable)) {
    if (row.mountPoint == resolved && !session->releasedStaleFuse(row)) {
      fail("mount location is already in use");
    }
  }
  const std::optional<struct stat> place = examine(resolved);
  if (!isPrivateFolder(place)) fail("mount location must be a private directory");
  if (place->st_uid != ::getuid()) fail("mount location has another owner");
  std::error_code listing;
  if (fs::directory_iterator(resolved, listing) != fs::directory_iterator() || listing) {
    fail("mount location is not empty");
  }
  return session;
}

bool NativeSession::releasedStaleFuse(const kessa::MountTable::Entry& row) {
  // No record, or one that is not this folder's: the mount is someone else's.
  const std::optional<kessa::Json> record = sessionRecord(resource_);
  if (!record || !recordsFuseRow(*record, row)) return false;
  PromptedProgram::run({system_.fuseUnmountProgram, "-u", "-z", target_.string()},
                       mountEnvironment(), "", "", kUnmountSeconds);
  for (const kessa::MountTable::Entry& left : readTable(system_.mountTable)) {
    if (left.mountPoint == target_) return false;
  }
  std::error_code ignored;
  fs::remove(resource_ / "native-session.json", ignored);
  return true;
}

std::optional<kessa::FileLock> NativeSession::lockAfterDeadHelper(const fs::path& resource,
                                                                  const SystemMount& system) {
  const std::optional<kessa::Json> record = sessionRecord(resource);
  if (!record) return std::nullopt;
  pid_t pid = 0;
  try {
    pid = static_cast<pid_t>(record->at("pid").get<std::int64_t>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (pid <= 0 || !kessa::ProcessStatus::mainThreadEnded(system.processes, pid))
    return std::nullopt;
  // A killed helper's thread that the kernel keeps waiting behind a program's call in the mount
  // (an invalidation waits for the folder a create holds, and the create for the helper) never
  // ends, and with it the lock and the mount's connection stay: aborting the connection ends
  // the program's call, and so the helper.
  for (const kessa::MountTable::Entry& row : readTable(system.mountTable)) {
    if (!recordsFuseRow(*record, row)) continue;
    kessa::FuseConnection::abort(system.fuseConnections, row.major, row.minor);
  }
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kUnmountSeconds);
  for (;;) {
    if (auto lock =
            kessa::FileLock::tryLock(kessa::FileLock::open(resource / "native-session.lock"))) {
      return lock;
    }
    if (std::chrono::steady_clock::now() >= giveUp) return std::nullopt;
    // The process ends on its own once its last thread's call returned: nothing to wait on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string NativeSession::fuseSource() const { return fuseSourceOf(username_, port_, share_); }

void NativeSession::mount(std::uint16_t port, const std::string& credential,
                          const FuseMounter& mountFuse) {
  port_ = port;
  kessa::Json record = kessa::Json::object();
  record["drive"] = drive_;
  record["pid"] = ::getpid();
  record["port"] = port_;
  record["share"] = share_;
  record["target"] = target_.string();
  record["transport"] = MountTransport::recordName(transport_);
  record["username"] = username_;
  const std::string text = record.dump();  // keys sorted, no blanks
  kessa::AtomicFile::replace(resource_ / "native-session.json", kessa::bytesOf(text), 0600);

  if (transport_ == MountTransport::Kind::fuse) {
    mountFuse(fuseSource());
    if (!mounted())
      throw std::runtime_error("the system did not register the expected private mount");
    return;
  }

  // The password goes only to the program's terminal; the options say how to behave: no data
  // or attribute caching, a soft mount, the server's dialect, this session's user and port.
  const std::string options = "username=" + username_ + ",port=" + std::to_string(port_) +
                              ",vers=3.0,soft,cache=none,actimeo=0";
  const int status = PromptedProgram::run(
      {system_.mountProgram, "//127.0.0.1/" + share_, target_.string(), "-o", options},
      mountEnvironment(), "Password", credential, kMountSeconds);
  if (status != 0) {
    throw std::runtime_error("system mount failed (exit " + std::to_string(status) + ")");
  }
  if (!mounted())
    throw std::runtime_error("the system did not register the expected private mount");
}

bool NativeSession::mounted() const {
  for (const kessa::MountTable::Entry& row : readTable(system_.mountTable)) {
    if (owns(row)) return true;
  }
  return false;
}

bool NativeSession::owns(const kessa::MountTable::Entry& row) const {
  if (row.mountPoint != target_) return false;
  if (row.type == std::string("fuse.") + kFuseSubtype) {
    return row.source == fuseSource() &&
           hasOption(row.options, "user_id=" + std::to_string(::getuid()));
  }
  return row.type == "cifs" && row.source == "//127.0.0.1/" + share_ &&
         hasOption(row.options, "username=" + username_) &&
         hasOption(row.options, "port=" + std::to_string(port_));
}

void NativeSession::unmount() {
  try {
    if (port_ == 0 || !mounted()) return;
    std::vector<std::string> program{system_.unmountProgram, target_.string()};
    if (transport_ == MountTransport::Kind::fuse) {
      program = {system_.fuseUnmountProgram, "-u", "-z", target_.string()};
    }
    PromptedProgram::run(program, mountEnvironment(), "", "", kUnmountSeconds);
  } catch (const std::exception&) {
    // Still mounted: close() keeps the record, so the app sees a mount whose helper has gone.
  }
}

void NativeSession::close() {
  if (!lock_) return;
  unmount();
  try {
    if (!mounted()) {
      std::error_code ignored;
      fs::remove(resource_ / "native-session.json", ignored);
    }
  } catch (const std::exception&) {
    // Nothing more to do: the record stays, so the app sees a mount whose helper has gone.
  }
  lock_.reset();
}

}  // namespace nativemount
