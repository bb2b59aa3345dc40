// Range files put straight into a drive folder, for tests of what counts, prunes and clears
// them: drive/ContentCache/<realm>/<version>/<offset>_<size>_<digest>.range.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kessa::testing {

// Writes a range file of `size` bytes (a pattern that depends on `salt`) at `offset` into the
// version folder `version` (realm "realm") of `driveFolder`, creating the folders, and sets its
// modification date to `modified` when given. Returns its path.
std::filesystem::path putRangeFile(const std::filesystem::path& driveFolder,
                                   const std::string& version, std::int64_t offset,
                                   std::int64_t size, int salt = 0,
                                   std::optional<double> modified = std::nullopt);

}  // namespace kessa::testing
