/*
 * Finds the running release in the install root and puts a newer one beside it. locate() yields
 * the root, build and relative program path that install() relies on: the path to find the program
 * in the new release, the build to spare it when pruning. install() works in a fixed order of
 * unpack, check, rename, sync, link swap, sync and prune, so `current` changes only once the new
 * release is complete. Until that swap, a scope guard removes the new folder if a step throws.
 */
#include "VarnexKessa/app/updates/ReleaseInstall.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/app/updates/ReleaseArchive.h"
#include "VarnexKessa/app/updates/UpdateManifest.h"
#include "platform/UniqueFd.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVersions = "versions";
constexpr const char* kCurrent = "current";
constexpr const char* kPartial = ".partial";

// Removes a folder when the scope ends, unless released.
class RemovedUnlessKept {
 public:
  explicit RemovedUnlessKept(fs::path path) : path_(std::move(path)) {}
  // Uses the error_code form because it may run while an exception unwinds, when a second throw
  // would end the program. An empty path means released.
  ~RemovedUnlessKept() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  RemovedUnlessKept(const RemovedUnlessKept&) = delete;
  RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

// Flushes everything written on the file system of `folder`: the new release is whole on disk
// before `current` names it.
void syncFileSystemOf(const fs::path& folder) {
  // syncfs covers files, folders and links in one call, without walking the release.
  const kessa::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() || ::syncfs(fd.get()) != 0) {
    throw std::system_error(errno, std::generic_category(), "sync " + folder.string());
  }
}

// Keeps `build` and `previous`; removes other releases and leftover partial ones.
void prune(const fs::path& versions, std::uint64_t build, std::uint64_t previous) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(versions, error)) {
    const std::string name = entry.path().filename().string();
    const std::optional<std::uint64_t> number = UpdateManifest::buildNumber(name);
    const bool partial = name.ends_with(kPartial);
    // With build 42 installed over 41, a folder 40 goes and both others stay. Names that are
    // neither a build number nor partial are left alone.
    if ((number && *number != build && *number != previous) || partial) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace

std::optional<ReleaseInstall::Location> ReleaseInstall::locate(const fs::path& root,
                                                               const fs::path& program) {
  std::error_code error;
  // Resolving both paths makes a program started through `current` compare by its real release
  // folder.
  const fs::path resolvedRoot = fs::canonical(root, error);
  if (error) return std::nullopt;
  const fs::path resolvedProgram = fs::canonical(program, error);
  if (error) return std::nullopt;
  // For root /r and program /r/versions/42/bin/app this is 42/bin/app, which gives build 42 and
  // program bin/app.
  const fs::path inside = resolvedProgram.lexically_relative(resolvedRoot / kVersions);
  auto part = inside.begin();
  if (inside.empty() || part == inside.end()) return std::nullopt;
  const std::optional<std::uint64_t> build = UpdateManifest::buildNumber(part->string());
  if (!build) return std::nullopt;
  fs::path rest;
  for (++part; part != inside.end(); ++part) rest /= *part;
  if (rest.empty()) return std::nullopt;
  return Location{resolvedRoot, *build, rest};
}

fs::path ReleaseInstall::makeStaging(const fs::path& root) {
  // mkdtemp fills in the X's in place, so `name` must be writable and afterwards holds the real
  // path.
  std::string name = (root / "staging-XXXXXX").string();
  // mkdtemp makes the folder 0700.
  if (!::mkdtemp(name.data())) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
  }
  return name;
}

fs::path ReleaseInstall::install(const Location& from, std::uint64_t build, const fs::path& archive,
                                 std::stop_token stop) {
  const fs::path versions = from.root / kVersions;
  const std::string name = std::to_string(build);
  const fs::path partial = versions / (name + kPartial);
  const fs::path unpacked = versions / name;

  // An interrupted install may have left this folder, and unpacking needs an empty one.
  fs::remove_all(partial);
  fs::create_directories(partial);
  RemovedUnlessKept partialGuard(partial);
  ReleaseArchive::unpack(archive, partial, stop);
  const fs::path program = partial / from.program;
  struct stat facts {};
  // lstat does not follow links, so a symbolic link in the program's place is refused, as is a
  // file its owner cannot execute.
  if (::lstat(program.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode) ||
      (facts.st_mode & S_IXUSR) == 0) {
    throw kessa::KessaFailure(kessa::KessaFailure::kInvalidData,
                              "The update does not hold the Varnex Kessa program.");
  }

  // A newer build than the running one is never current: a leftover of it can go.
  fs::remove_all(unpacked);
  // Both names share one parent folder, so this is a single step; it would fail on a non-empty
  // target, hence the removal before it.
  fs::rename(partial, unpacked);
  partialGuard.keep();
  RemovedUnlessKept unpackedGuard(unpacked);
  syncFileSystemOf(from.root);

  // A symlink cannot be created over an existing one, but a rename replaces it in one step, so
  // `current` names either the old release or the new. A leftover temporary link would make the
  // creation fail.
  const fs::path link = from.root / ".current-new";
  fs::remove(link);
  // The target is relative to the link's own folder, so it holds no absolute path.
  fs::create_directory_symlink(fs::path(kVersions) / name, link);
  fs::rename(link, from.root / kCurrent);
  // Released only now: before the swap the folder is disposable, after it `current` depends on it.
  unpackedGuard.keep();
  // Puts the swapped link on disk before prune() deletes older releases.
  syncFileSystemOf(from.root);

  prune(versions, build, from.build);
  return from.root / kCurrent / from.program;
}

}  // namespace varnex
