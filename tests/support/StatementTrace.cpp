#include "tests/support/StatementTrace.h"

#include <stdexcept>
#include <utility>

namespace kessa::testing {
namespace {

StatementTrace* active = nullptr;

// Called as each run of a statement ends; the step counter is read and cleared, so a statement
// kept prepared and run again is counted per run.
int onProfile(unsigned, void*, void* statement, void*) {
  auto* prepared = static_cast<sqlite3_stmt*>(statement);
  const char* sql = sqlite3_sql(prepared);
  const int steps = sqlite3_stmt_status(prepared, SQLITE_STMTSTATUS_VM_STEP, 1);
  if (active != nullptr) active->finished({sql == nullptr ? "" : sql, steps});
  return 0;
}

int onOpen(sqlite3* connection, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(connection, SQLITE_TRACE_PROFILE, onProfile, nullptr);
  return SQLITE_OK;
}

using Entry = void (*)();

}  // namespace

StatementTrace::StatementTrace() {
  if (active != nullptr) throw std::logic_error("one StatementTrace at a time");
  active = this;
  sqlite3_auto_extension(reinterpret_cast<Entry>(onOpen));
}

StatementTrace::~StatementTrace() {
  sqlite3_cancel_auto_extension(reinterpret_cast<Entry>(onOpen));
  active = nullptr;
}

std::vector<StatementTrace::Run> StatementTrace::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(runs_, {});
}

void StatementTrace::finished(Run run) {
  std::lock_guard lock(mutex_);
  runs_.push_back(std::move(run));
}

}  // namespace kessa::testing
