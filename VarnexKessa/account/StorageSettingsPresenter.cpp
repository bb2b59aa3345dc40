/*
 * Builds the Storage page's rows from the drives given, asking the callback once per drive, by id,
 * whether it is mounted.
 */
#include "VarnexKessa/account/StorageSettingsPresenter.h"

#include "VarnexKessa/app/ByteCountText.h"
#include "VarnexKessa/app/CountText.h"
#include "VarnexKessa/app/LinuxTexts.h"

namespace varnex {

std::vector<StorageSettingsPresenter::Row> StorageSettingsPresenter::rows(
    const std::vector<kessa::Drive>& drives,
    const std::function<bool(const std::string& drive)>& mounted) {
  std::vector<Row> rows;
  rows.reserve(drives.size());
  for (const kessa::Drive& drive : drives) rows.push_back(rowOf(drive, mounted(drive.id)));
  return rows;
}

StorageSettingsPresenter::Row StorageSettingsPresenter::rowOf(const kessa::Drive& drive,
                                                              bool mounted) {
  // The values follow the order of Row's fields. All four are strings, so reordering the fields
  // would swap texts without a compile error.
  return {drive.id, drive.name,
          CountText::of(drive.files, "file", "files") + " \u00b7 " + ByteCountText::of(drive.size),
          mounted ? std::string(LinuxTexts::kOpenInFinder.onLinux) : "Mount"};
}

}  // namespace varnex
