#include "KessaCore/transfers/FolderStage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/transfers/FileExportStage.h"
#include "platform/Cancelled.h"
#include "platform/UniqueFd.h"
#include "platform/Uuid.h"

namespace kessa {
namespace {

[[noreturn]] void systemFailure(const char* call) {
  throw std::system_error(errno, std::generic_category(), call);
}

}  // namespace

FolderStage::FolderStage(const std::filesystem::path& destination)
    : destination_(destination),
      temporary_(destination.parent_path() /
                 (std::string(FileExportStage::kTemporaryPrefix) + Uuid::random().text())) {
  requireAbsent(destination_);
  makeDirectory(temporary_);
}

FolderStage::~FolderStage() {
  if (published_) return;
  for (const std::filesystem::path& folder : directories_) {
    struct stat status {};
    // The folder itself, never what a link there would name.
    if (::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      ::chmod(folder.c_str(), 0700);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(temporary_, ignored);
}

void FolderStage::makeDirectory(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) systemFailure("mkdir");
  directories_.push_back(folder);
}

void FolderStage::publish(std::stop_token stop) {
  Cancelled::check(stop);
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, destination_.c_str(), RENAME_NOREPLACE) !=
      0) {
    systemFailure("renameat2");
  }
  published_ = true;
  // Without syncing the folder that holds it, a crash could still lose the rename.
  const std::filesystem::path folder =
      destination_.parent_path().empty() ? "." : destination_.parent_path();
  const UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) systemFailure("open");
  if (::fsync(parent.get()) != 0) systemFailure("fsync");
}

void FolderStage::requireAbsent(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    throw KessaFailure(KessaFailure::kConflict,
                       "A file or folder with this name already exists. Choose another "
                       "destination.");
  }
  if (errno != ENOENT) systemFailure("lstat");
}

}  // namespace kessa
