#include "KessaCore/transfers/import/ImportFailureText.h"

namespace kessa {

std::string importFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    // A KessaFailure's what() is its message.
    return error.what();
  } catch (...) {
    return "The import stopped because of an unknown error.";
  }
}

}  // namespace kessa
