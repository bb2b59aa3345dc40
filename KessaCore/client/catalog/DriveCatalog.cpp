/*
 * Converts a drive list to JSON and back and checks it against fixed limits. Decoding demands only
 * the three keys and their types; counts, names and sizes are judged by validate, so data read
 * from a file has to pass through both steps.
 */
#include "KessaCore/client/catalog/DriveCatalog.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "KessaCore/records/KessaFailure.h"
#include "KessaCore/records/KessaIdentity.h"

namespace kessa {
namespace {

bool isPlausible(const Drive& drive) {
  return KessaIdentity::uuid(drive.id) && !drive.name.empty() &&
         drive.name.size() <= DriveCatalog::kMaximumNameBytes && drive.size >= 0 &&
         drive.files >= 0;
}

}  // namespace

void DriveCatalog::validate() const {
  std::set<std::string> ids;
  // The set drops repeats: ids a, b, a leave two entries against three drives, and the list is
  // refused. An empty list passes, since 0 equals 0 and all_of holds for no elements.
  for (const Drive& drive : drives) ids.insert(drive.id);
  const bool plausible = drives.size() <= kMaximumDrives && ids.size() == drives.size() &&
                         std::isfinite(savedAt.unixSeconds()) &&
                         std::all_of(drives.begin(), drives.end(),
                                     [](const Drive& drive) { return isPlausible(drive); });
  if (!plausible) {
    throw KessaFailure(KessaFailure::kInvalidData,
                       "The saved drive list could not be verified. Reconnect to refresh it.");
  }
}

DriveCatalog DriveCatalog::fromJson(const Json& object) {
  return DriveCatalog{.drives = json::required<std::vector<Drive>>(object, "drives"),
                      .savedAt = json::required<Date>(object, "savedAt"),
                      .offline = json::required<bool>(object, "offline")};
}

Json DriveCatalog::toJson() const {
  Json list = Json::array();
  for (const Drive& drive : drives) list.push_back(drive.toJson());
  return {{"drives", list}, {"savedAt", json::encode(savedAt)}, {"offline", offline}};
}

}  // namespace kessa
