// The arguments of one remote procedure: a text-keyed map of values of the kinds the service
// takes (text, integer, Boolean, number, list of text, text-to-text map), and their JSON body.
// Immutable values; the functions are safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Json.h"

namespace kessa {

using ProcedureValue = std::variant<std::string, std::int64_t, bool, double,
                                    std::vector<std::string>, std::map<std::string, std::string>>;
using ProcedureArguments = std::map<std::string, ProcedureValue>;

// The arguments as a JSON object. Throws EncodingError for a number that is not finite: JSON
// cannot carry it.
Json procedureArgumentsJson(const ProcedureArguments& arguments);

// The call body: the arguments plus "action" (replacing an "action" among them), written
// compactly. Throws what procedureArgumentsJson() throws, and EncodingError for text that is
// not UTF-8.
std::string procedureBody(std::string_view action, Json arguments);

}  // namespace kessa
