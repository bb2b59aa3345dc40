// A tree connect of a connection: the share it reaches and whether it may write. A plain value.
#pragma once

#include <memory>

#include "native-smb/smb/Share.h"

namespace smb {

struct TreeConnection {
  std::shared_ptr<Share> share;
  bool readOnly = false;
};

}  // namespace smb
