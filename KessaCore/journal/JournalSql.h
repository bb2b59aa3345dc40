// The text of one SQL statement, fixed in the program. It can only be made from a constant
// expression (a string literal, or an entry of a constant table), so no statement text is ever
// built from outside input: values always travel as bound parameters. Immutable value.
#pragma once

namespace kessa {

class JournalSql {
 public:
  consteval JournalSql(const char* text) : text_(text) {}  // NOLINT: implicit from a literal

  const char* text() const { return text_; }

 private:
  const char* text_;
};

}  // namespace kessa
