#include "tests/support/StatementFaults.h"

#include <stdexcept>
#include <string_view>

namespace kessa::testing {
namespace {

StatementFaults* active = nullptr;

// Called as each statement begins, and as each trigger program inside one begins ("-- TRIGGER
// name"): a trigger is part of its statement, which is the one to fail.
int onTrace(unsigned, void*, void*, void* text) {
  const char* sql = static_cast<const char*>(text);
  if (sql != nullptr && std::string_view(sql).starts_with("--")) return 0;
  if (active != nullptr) active->statementBegins();
  return 0;
}

// SQLite calls this between virtual-machine steps and again before a statement returns; a
// non-zero answer ends the statement with SQLITE_INTERRUPT.
int onProgress(void*) { return active != nullptr && active->interrupting() ? 1 : 0; }

int onOpen(sqlite3* connection, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, onTrace, nullptr);
  sqlite3_progress_handler(connection, 1, onProgress, nullptr);
  return SQLITE_OK;
}

using Entry = void (*)();

}  // namespace

StatementFaults::StatementFaults() {
  if (active != nullptr) throw std::logic_error("one StatementFaults at a time");
  active = this;
  sqlite3_auto_extension(reinterpret_cast<Entry>(onOpen));
}

StatementFaults::~StatementFaults() {
  sqlite3_cancel_auto_extension(reinterpret_cast<Entry>(onOpen));
  active = nullptr;
}

void StatementFaults::arm(int nth) {
  std::lock_guard lock(mutex_);
  armed_ = true;
  remaining_ = nth;
  failing_ = false;
  fired_ = false;
}

void StatementFaults::disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
  failing_ = false;
}

bool StatementFaults::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void StatementFaults::statementBegins() {
  std::lock_guard lock(mutex_);
  failing_ = armed_ && --remaining_ == 0;
  if (failing_) {
    fired_ = true;
    armed_ = false;
  }
}

bool StatementFaults::interrupting() const {
  std::lock_guard lock(mutex_);
  return failing_;
}

}  // namespace kessa::testing
