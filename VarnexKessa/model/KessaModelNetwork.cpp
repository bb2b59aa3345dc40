// The model's network policy and metrics.
#include <sys/stat.h>

#include <algorithm>

#include "VarnexKessa/model/FailureText.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/model/NetworkSample.h"
#include "platform/PrivateFiles.h"

namespace varnex {

namespace fs = std::filesystem;

namespace {

// The policy's file content: its JSON text value, compact.
kessa::Bytes policyBytes(kessa::NetworkPolicy policy) {
  return kessa::bytesOf(kessa::json::write(policy.toJson()));
}

// Replaces `file` atomically with `bytes`, keeping the process's default mode as other processes
// of the user read it.
void writePolicy(const fs::path& file, const kessa::Bytes& bytes) {
  // umask() can only report the mask by setting a new one, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 this gives 0666 & ~022 = 0644.
  kessa::PrivateFiles().replace(file, bytes, kessa::PrivateFiles::Durability::atomic, 0666 & ~mask);
}

}  // namespace

// Writes the same bytes to the support folder and to each mount's resource directory. The first
// failure skips the remaining writes and is reported in surfaces.error.
void KessaModel::applyNetworkPolicy() {
  const kessa::NetworkPolicy policy = network.policy.get();
  const kessa::Bytes bytes = policyBytes(policy);
  try {
    fs::create_directories(supportFolder());
    writePolicy(policyURL(), bytes);
    writeSetting(services_.settings, kNetworkPolicyKey, std::string(policy.rawValue()));
    for (const auto& [drive, controller] : catalog.mounts_) {
      if (const auto& resource = controller->resourceDirectory()) {
        writePolicy(*resource / kPolicyFileName, bytes);
      }
    }
  } catch (const std::exception& failure) {
    surfaces.error.set("Could not save network limits: " + failureText(failure));
  }
}

MainTask KessaModel::sampleNetwork() {
  const double now = services_.clock.wallSeconds();
  std::vector<NetworkSample::Drive> drives;
  for (const auto& [drive, controller] : catalog.mounts_) {
    drives.push_back({controller->mountPath(), controller->resourceDirectory()});
  }
  const MountSystem& system = services_.mountSystem;
  // The worker gets its own list of drives, because catalog.mounts_ may change while this task
  // waits.
  auto take = offMain([&system, drives = std::move(drives)](std::stop_token) {
    return NetworkSample::take(system, drives, kMaximumSampleFile);
  });
  NetworkSample sample = co_await take;
  network.fileSyncItems.set(NetworkSample::recent(std::move(sample.uploads), now));
  // This process's own transfers are added to what the sample found for the mounts.
  if (const std::shared_ptr<kessa::KessaClient>& current = session.client.get()) {
    const kessa::NetworkMetrics::Snapshot own = current->network().snapshot();
    sample.receivedBytes += own.receivedBytes;
    sample.sentBytes += own.sentBytes;
  }
  // The floor of 0.1 keeps the division valid when two samples share a time or the clock steps
  // back.
  const double interval = std::max(now - network.sampleTime_, 0.1);
  const auto rate = [interval](std::int64_t total, std::int64_t before) {
    // Totals can fall, for example when a mount goes away; that counts as 0 rather than a negative
    // rate. 3,000,000 more bytes over 2 seconds give 1,500,000.
    return static_cast<std::int64_t>(
        static_cast<double>(std::max<std::int64_t>(total - before, 0)) / interval);
  };
  const ModelNetwork::Traffic& before = network.traffic.get();
  // Both rates are worked out while the argument is built, before set() runs, so they still
  // compare with the previous totals.
  network.traffic.set({.receivedBytes = sample.receivedBytes,
                       .sentBytes = sample.sentBytes,
                       .downloadRate = rate(sample.receivedBytes, before.receivedBytes),
                       .uploadRate = rate(sample.sentBytes, before.sentBytes)});
  network.sampleTime_ = now;
}

}  // namespace varnex
