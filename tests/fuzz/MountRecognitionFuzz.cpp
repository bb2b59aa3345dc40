// What the mount controller reads from outside to recognise its mounts: any bytes as a mountinfo
// table mapped through MountKinds (the kernel SMB source rebuilt from its options), and as the
// helper's session record; never a crash.
#include "VarnexKessa/mount/MountKinds.h"
#include "VarnexKessa/mount/NativeSessionRecord.h"
#include "platform/MountTable.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const kessa::MountTable::Entry& entry : kessa::MountTable::parse(text)) {
    (void)varnex::MountKinds::infoOf(entry);
  }
  (void)varnex::NativeSessionRecord::decode(kessa::ByteView(data, size));
  return 0;
}
