// The recovery copy of a journal: a folder that keeps a drive's saved changes outside the app.
#include <fcntl.h>

#include <system_error>

#include "KessaCore/journal/JournalInspector.h"
#include "KessaCore/journal/JournalTransaction.h"
#include "KessaCore/journal/JsonWriter.h"
#include "KessaCore/records/KessaFailure.h"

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
    source->backup(destination / JournalDatabase::kFileName);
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
    std::error_code ignored;
    std::filesystem::remove_all(destination, ignored);
    throw;
  }
}

}  // namespace kessa
