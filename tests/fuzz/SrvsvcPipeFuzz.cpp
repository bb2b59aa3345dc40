// The srvsvc pipe fed the input as a sequence of PDUs, as WRITEs hand them to it: each two-byte
// little-endian length is followed by that many bytes of one PDU (the rest of the input for the
// last). Every reply is read back in small pieces, so binds, requests before and after them,
// NetrShareEnum stubs and fragmenting all run.
#include "native-smb/smb/rpc/SrvsvcPipe.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  smb::SrvsvcPipe pipe("srvsvc");
  const smb::SrvsvcPipe::ShareLister shares = [] {
    return std::vector<smb::ShareEnum::Entry>{{"kessa", "", smb::ShareEnum::kDiskTree},
                                              {"IPC$", "Remote IPC", smb::ShareEnum::kSpecialIpc}};
  };
  kessa::ByteView rest(data, size);
  while (!rest.empty()) {
    std::size_t length = rest.size();
    if (rest.size() >= 2) {
      length = std::min<std::size_t>(rest[0] | (rest[1] << 8), rest.size() - 2);
      rest = rest.subspan(2);
    }
    pipe.write(rest.first(length), shares);
    rest = rest.subspan(length);
    while (pipe.read(97)) {
    }
  }
  return 0;
}
