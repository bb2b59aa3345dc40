/*
 * Gathers upload records and byte counters from the drives found mounted, and separately picks the
 * records worth showing. The mount table is read once and shared by the checks of one sample, so
 * the drives are judged against the same state. A drive's two files are read independently, so
 * failing on one keeps what the other gave.
 */
#include "VarnexKessa/model/NetworkSample.h"

#include <algorithm>

#include "KessaCore/network/NetworkMetrics.h"
#include "platform/Json.h"
#include "platform/PrivateFiles.h"

namespace varnex {

NetworkSample NetworkSample::take(const MountSystem& system, const std::vector<Drive>& drives,
                                  std::int64_t maximumBytes) {
  NetworkSample sample;
  const std::vector<MountInfo> table = system.mountTable();
  const kessa::PrivateFiles files;
  for (const Drive& drive : drives) {
    if (!drive.mountPath || !system.isMountedIn(table, *drive.mountPath, drive.resource)) continue;
    try {
      const kessa::Bytes bytes = files.read(*drive.resource / kessa::FileSyncActivity::kFileName,
                                            maximumBytes, kessa::PrivateFiles::Check::closed);
      // Parsed in full before anything is appended, so a file that fails to parse adds no records.
      std::vector<kessa::FileSyncActivity::Item> items = kessa::FileSyncActivity::parse(bytes);
      sample.uploads.insert(sample.uploads.end(), items.begin(), items.end());
    } catch (const std::exception&) {
    }
    try {
      const kessa::Bytes bytes = files.read(*drive.resource / "network.json", maximumBytes,
                                            kessa::PrivateFiles::Check::closed);
      const auto snapshot =
          kessa::json::decode<kessa::NetworkMetrics::Snapshot>(kessa::json::parse(bytes));
      // Both counters are added only after the whole snapshot decoded.
      sample.receivedBytes += snapshot.receivedBytes;
      sample.sentBytes += snapshot.sentBytes;
    } catch (const std::exception&) {
    }
  }
  return sample;
}

std::vector<kessa::FileSyncActivity::Item> NetworkSample::recent(
    std::vector<kessa::FileSyncActivity::Item> items, double now) {
  std::erase_if(items, [now](const kessa::FileSyncActivity::Item& item) {
    // The limit is exclusive: at now = 100 an idle record updated at 94.5 stays and one updated at
    // 94 goes.
    return !item.active && !item.failed && !(now - item.updated < 6.0);
  });
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.updated > b.updated; });
  return items;
}

}  // namespace varnex
