// The recovery copy of a journal: a folder that keeps a drive's saved changes outside the app.
#include <fcntl.h>

#include <optional>
#include <system_error>

#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/journal/JsonWriter.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Clock.h"
#include "platform/FileFacts.h"

namespace kessa {
namespace {

// Written in place: the folder is new and removed whole on any failure.
void writeFile(FileSystem& files, const std::filesystem::path& file, std::string_view text) {
  const UniqueFd fd = files.open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  files.write(fd.get(), ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              0);
}

void flush(FileSystem& files, const std::filesystem::path& path, int flags, const char* failure) {
  try {
    const UniqueFd fd = files.open(path, O_RDONLY | flags, 0);
    files.sync(fd.get());
  } catch (const std::system_error&) {
    throw KessaFailure(KessaFailure::kNoSpace, failure);
  }
}

// Removes what a failed copy made at `path`: a file, or a folder with everything in it, a link
// as a link. Never throws: it runs on the way out of a failure, which is the one to report.
void removeCopy(FileSystem& files, const std::filesystem::path& path) {
  try {
    const std::optional<FileFacts> facts = files.stat(path, false);
    if (!facts) return;
    const bool folder = facts->kind == FileKind::directory;
    if (folder) {
      for (const std::filesystem::path& entry : files.list(path)) removeCopy(files, entry);
    }
    files.unlink(path, folder);
  } catch (const std::system_error&) {
    // Left behind, as little as could not be removed.
  }
}

}  // namespace

void JournalInspector::saveRecoveryCopy(const std::filesystem::path& directory,
                                        const std::filesystem::path& destination,
                                        const std::string& identity, const std::string& drive,
                                        FileSystem& files) {
  const std::unique_ptr<JournalDatabase> source = JournalDatabase::openReader(directory);
  JournalTransaction::run(*source, JournalTransaction::Mode::deferred,
                          [&] { inspect(*source, identity, drive); });
  try {
    files.mkdir(destination, 0700);
  } catch (const std::system_error&) {
    throw KessaFailure(KessaFailure::kConflict, kChooseNewFolder);
  }
  try {
    source->backup(destination / JournalDatabase::kFileName, {}, Clock::system(), files);
    // The copy may hold changes saved after the check above: the summary describes the copy.
    const JournalInspection copied = inspect(destination, identity, drive);
    writeFile(files, destination / kChangesFileName, JsonWriter::write(copied.toJson()));
    writeFile(files, destination / kReadmeFileName, kRecoveryReadme);
    for (const char* name : {kChangesFileName, kReadmeFileName}) {
      files.chmod(-1, destination / name, 0600);
      flush(files, destination / name, 0, kCannotSyncCopy);
    }
    flush(files, destination, O_DIRECTORY, kCannotSyncFolder);
  } catch (...) {
    removeCopy(files, destination);
    throw;
  }
}

}  // namespace kessa
