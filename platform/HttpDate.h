// Reading of the three date forms HTTP allows (IMF-fixdate, the obsolete RFC 850 form and the
// asctime form), in English and GMT whatever the process's locale. Stateless; safe for concurrent
// use.
#pragma once

#include <optional>
#include <string_view>

#include "platform/Date.h"

namespace kessa {

class HttpDate {
 public:
  // The date that the whole of `text` spells in one of the three forms, tried in the order
  // above; none when no form reads all of it.
  static std::optional<Date> parse(std::string_view text);
};

}  // namespace kessa
