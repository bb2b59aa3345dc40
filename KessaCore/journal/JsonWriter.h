// The one JSON writer of the journal's stored and sent forms: compact, every "/" inside a string
// escaped as "\/", other characters beyond ASCII as raw UTF-8, doubles in one fixed spelling, and
// object members in the order the value holds them (a Json object iterates its members by name in
// byte order, an OrderedJson object in insertion order). docs/stored-json.md describes the form.
// Stored commands and their digests depend on every rule here: never change them. Stateless; safe
// for concurrent use.
#pragma once

#include <string>

#include "platform/Json.h"

namespace kessa {

// Members kept in the order they were added: records whose stored form follows field order.
using OrderedJson = nlohmann::ordered_json;

class JsonWriter {
 public:
  // The compact text of `value`. Throws EncodingError when a string (a member name
  // included) is not valid UTF-8, a number is not finite, or the value holds binary data.
  static std::string write(const Json& value);
  static std::string write(const OrderedJson& value);

  // The spelling of one double, which reads back as the same double: the shortest decimal digits
  // that do, in plain notation with at least one digit after the point when the magnitude is
  // from 1e-4 up to (not including) 1e16 ("2.0", "2.5", "-11644473600.0", "0.0001"), else in
  // exponent notation ("1e+16", "1.5e-07"); zero is "0.0" or "-0.0". Throws
  // EncodingError for a value that is not finite.
  static std::string number(double value);
};

}  // namespace kessa
