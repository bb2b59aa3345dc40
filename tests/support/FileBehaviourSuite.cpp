/*
 * Holds the table of file operations with their expected outcomes and the loop that plays it
 * against a target. Each step becomes one call on the target, and its result, whether content, a
 * joined listing, "ok" or the word for a thrown failure, is reduced to one string and compared.
 * The steps build on the state left by earlier ones, so the target must start with an empty root
 * and the order must be kept.
 */
#include "tests/support/FileBehaviourSuite.h"

#include <gtest/gtest.h>

namespace kessa::testing {
namespace {

using Op = FileStep::Operation;
using T = FileBehaviourTarget;

// Keeps the order it is given, so the listing steps match only if the target sorts its names. An
// empty folder gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

FileStep step(Op operation, std::string path, std::string argument = "", std::int64_t number = 0,
              std::string expected = T::kOk) {
  return FileStep{operation, std::move(path), std::move(argument), number, std::move(expected)};
}

}  // namespace

const std::vector<FileStep>& fileBehaviourSteps() {
  // Built once on first use, so the returned reference stays valid. Several steps check side
  // effects of earlier ones: writing HELLO over "hello world" must keep the tail, growing from 5
  // to 8 bytes must add three zero bytes, and a refused rename must leave /b.txt in place for the
  // replacing rename after it. The zero bytes need the explicit length 8, since a plain literal
  // would end at the first one.
  static const std::vector<FileStep> steps = {
      step(Op::createFile, "/doc.txt"),
      step(Op::write, "/doc.txt", "hello world", 0),
      step(Op::read, "/doc.txt", "", 0, "hello world"),
      step(Op::write, "/doc.txt", "HELLO", 0),
      step(Op::read, "/doc.txt", "", 0, "HELLO world"),
      step(Op::truncate, "/doc.txt", "", 5),
      step(Op::read, "/doc.txt", "", 0, "HELLO"),
      step(Op::truncate, "/doc.txt", "", 8),
      step(Op::read, "/doc.txt", "", 0, std::string("HELLO\0\0\0", 8)),
      step(Op::createFile, "/doc.txt", "", 0, T::kExists),
      step(Op::createFolder, "/dir"),
      step(Op::createFile, "/dir/a.txt"),
      step(Op::write, "/dir/a.txt", "A", 0),
      step(Op::list, "/", "", 0, "dir,doc.txt"),
      step(Op::list, "/dir", "", 0, "a.txt"),
      step(Op::remove, "/dir", "", 0, T::kNotEmpty),
      step(Op::createFile, "/b.txt"),
      step(Op::write, "/b.txt", "B", 0),
      step(Op::rename, "/b.txt", "/doc.txt", 0, T::kExists),
      step(Op::renameOver, "/b.txt", "/doc.txt"),
      step(Op::read, "/doc.txt", "", 0, "B"),
      step(Op::list, "/", "", 0, "dir,doc.txt"),
      step(Op::rename, "/dir/a.txt", "/moved.txt"),
      step(Op::read, "/moved.txt", "", 0, "A"),
      step(Op::list, "/dir", "", 0, ""),
      step(Op::remove, "/dir"),
      step(Op::list, "/", "", 0, "doc.txt,moved.txt"),
      step(Op::remove, "/moved.txt"),
      step(Op::read, "/moved.txt", "", 0, T::kNotFound),
      step(Op::remove, "/moved.txt", "", 0, T::kNotFound),
      step(Op::createFile, "/missing/x.txt", "", 0, T::kNotFound),
      step(Op::list, "/", "", 0, "doc.txt"),
  };
  return steps;
}

void runFileBehaviourSuite(FileBehaviourTarget& target) {
  int index = 0;
  for (const FileStep& step : fileBehaviourSteps()) {
    SCOPED_TRACE("step " + std::to_string(++index) + " on " + step.path);
    // Calls that return nothing keep this word unless they throw; list and read overwrite it with
    // what they return.
    std::string outcome = T::kOk;
    try {
      switch (step.operation) {
        case Op::createFile:
        case Op::createFolder:
          target.create(step.path, step.operation == Op::createFolder);
          break;
        case Op::write:
          target.write(step.path, step.number, step.argument);
          break;
        case Op::truncate:
          target.truncate(step.path, step.number);
          break;
        case Op::rename:
        case Op::renameOver:
          target.rename(step.path, step.argument, step.operation == Op::renameOver);
          break;
        case Op::remove:
          target.remove(step.path);
          break;
        case Op::list:
          outcome = joined(target.list(step.path));
          break;
        case Op::read:
          outcome = target.read(step.path);
          break;
      }
    } catch (...) {
      // Catches whatever type the front end throws; the target alone knows how to turn it into an
      // outcome word.
      outcome = target.outcomeOf(std::current_exception());
    }
    // A mismatch doesn't stop the loop, so one wrong step can make later ones that depend on it
    // fail too; look at the first reported step first.
    EXPECT_EQ(outcome, step.expected);
  }
}

}  // namespace kessa::testing
