// One cell of a journal row or one bound parameter: text, integer, real, blob or null, one per
// SQLite storage class. Immutable value; safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/Bytes.h"

namespace kessa {

class JournalValue {
 public:
  // The cases in their declared order.
  enum class Kind { text, integer, real, blob, null };

  // A null value.
  JournalValue() = default;
  static JournalValue text(std::string value) { return JournalValue(Storage(std::move(value))); }
  static JournalValue integer(std::int64_t value) { return JournalValue(Storage(value)); }
  static JournalValue real(double value) { return JournalValue(Storage(value)); }
  // An empty blob is a zero-length blob, never null.
  static JournalValue blob(Bytes value) { return JournalValue(Storage(std::move(value))); }
  static JournalValue null() { return JournalValue(); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // The payload when the value is of that kind; nullptr otherwise.
  const std::string* ifText() const { return std::get_if<std::string>(&value_); }
  const std::int64_t* ifInteger() const { return std::get_if<std::int64_t>(&value_); }
  const double* ifReal() const { return std::get_if<double>(&value_); }
  const Bytes* ifBlob() const { return std::get_if<Bytes>(&value_); }

  friend bool operator==(const JournalValue&, const JournalValue&) = default;

 private:
  // Alternatives in the order of Kind.
  using Storage = std::variant<std::string, std::int64_t, double, Bytes, std::monostate>;
  explicit JournalValue(Storage value) : value_(std::move(value)) {}

  Storage value_ = std::monostate();
};

}  // namespace kessa
