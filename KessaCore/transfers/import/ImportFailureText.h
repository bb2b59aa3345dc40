// The text an import shows for a failure: a KessaFailure's message, a system error's
// description, or a plain sentence for anything else.
#pragma once

#include <exception>
#include <string>

namespace kessa {

std::string importFailureText(const std::exception_ptr& failure);

}  // namespace kessa
