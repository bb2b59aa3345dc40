// What the mount controller reads from outside to recognise its mounts: any bytes as a mountinfo
// table mapped through MountKinds (the kernel SMB source rebuilt from its options), and as the
// helper's session record; never a crash. The table's row at one mount point, taken apart alone,
// is the first row parse() gives there, for every mount point the table names and for one the
// input spells (its first line's leading bytes).
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VarnexKessa/mount/MountKinds.h"
#include "VarnexKessa/mount/NativeSessionRecord.h"
#include "platform/MountTable.h"
#include "tests/fuzz/FuzzTarget.h"

namespace {

bool same(const kessa::MountTable::Entry& one, const kessa::MountTable::Entry& other) {
  return one.major == other.major && one.minor == other.minor &&
         one.mountPoint == other.mountPoint && one.type == other.type &&
         one.source == other.source && one.options == other.options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<kessa::MountTable::Entry> entries = kessa::MountTable::parse(text);
  std::set<std::string> seen;
  for (const kessa::MountTable::Entry& entry : entries) {
    (void)varnex::MountKinds::infoOf(entry);
    if (!seen.insert(entry.mountPoint.string()).second) continue;
    const auto alone = kessa::MountTable::entryAt(text, entry.mountPoint.string());
    if (!alone || !same(*alone, entry)) std::abort();
  }
  const std::string_view spelt = text.substr(0, std::min(text.find('\n'), std::size_t{64}));
  const auto at = kessa::MountTable::entryAt(text, spelt);
  if (at.has_value() != (seen.count(std::string(spelt)) == 1)) std::abort();
  (void)varnex::NativeSessionRecord::decode(kessa::ByteView(data, size));
  return 0;
}
