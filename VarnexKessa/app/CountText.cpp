/*
 * Joins a count to its noun; 0 and negative counts take the plural.
 */
#include "VarnexKessa/app/CountText.h"

namespace varnex {

std::string CountText::of(std::int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace varnex
