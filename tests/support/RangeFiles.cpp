/*
 * Builds the patterned bytes first and derives the file's name from them, so the size and SHA-256
 * digest in the name agree with what is written.
 */
#include "tests/support/RangeFiles.h"

#include "KessaCore/caches/RangeFileName.h"
#include "platform/FileFacts.h"
#include "platform/FileSystem.h"
#include "platform/Sha256.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Files.h"

namespace kessa::testing {

std::filesystem::path putRangeFile(const std::filesystem::path& driveFolder,
                                   const std::string& version, std::int64_t offset,
                                   std::int64_t size, int salt, std::optional<double> modified) {
  // The salt is narrowed to one byte, so 256 gives the same content as 0.
  const Bytes content = pattern(offset, size, static_cast<std::uint8_t>(salt));
  const std::filesystem::path folder = driveFolder / "ContentCache" / "realm" / version;
  std::filesystem::create_directories(folder);
  const std::filesystem::path file =
      folder / RangeFileName{offset, size, Sha256::hex(content)}.text();
  writeFile(file, textOf(content));
  // Set last, since writing the file would replace the date.
  if (modified) FileSystem::real().setModified(file, *modified);
  return file;
}

}  // namespace kessa::testing
