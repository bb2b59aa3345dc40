// What CREATE does with a name, by its CreateDisposition and whether the name exists. Stateless.
//
//   disposition          missing                      exists
//   0 SUPERSEDE          create, action 2 (created)   empty it, action 0 (superseded)
//   1 OPEN               OBJECT_NAME_NOT_FOUND        open, action 1 (opened)
//   2 CREATE             create, action 2             OBJECT_NAME_COLLISION
//   3 OPEN_IF            create, action 2             open, action 1
//   4 OVERWRITE          OBJECT_NAME_NOT_FOUND        empty it, action 3 (overwritten)
//   5 OVERWRITE_IF       create, action 2             empty it, action 3
//   above 5              INVALID_PARAMETER            open, action 1
#pragma once

#include <cstdint>

#include "native-smb/smb/wire/NtStatus.h"

namespace smb {

class CreateDisposition {
 public:
  // CreateAction values of the reply; on the wire, never change.
  static constexpr std::uint32_t kSuperseded = 0;
  static constexpr std::uint32_t kOpened = 1;
  static constexpr std::uint32_t kCreated = 2;
  static constexpr std::uint32_t kOverwritten = 3;

  enum class Step { open, create, empty, refuse };

  struct Decision {
    Step step = Step::refuse;
    std::uint32_t action = kOpened;                 // when step is not refuse
    NtStatus status = NtStatus::kInvalidParameter;  // when step is refuse
  };

  static Decision decide(std::uint32_t disposition, bool exists);

  // True for the one disposition a read-only tree allows (FILE_OPEN).
  static bool onlyOpens(std::uint32_t disposition) { return disposition == 1; }
};

}  // namespace smb
