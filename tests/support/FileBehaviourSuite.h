// One behaviour suite for every front end that serves a drive: the file operations written once
// as a table of steps and the outcomes a user must see, run against the journal drive directly
// and, through the SMB server, with a real client. A front end implements FileBehaviourTarget
// over its own calls and names each failure with one of the outcome words below.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace kessa::testing {

class FileBehaviourTarget {
 public:
  // The words a step expects; a front end maps its failures onto the last three.
  static constexpr const char* kOk = "ok";
  static constexpr const char* kExists = "exists";
  static constexpr const char* kNotFound = "not found";
  static constexpr const char* kNotEmpty = "not empty";

  virtual ~FileBehaviourTarget() = default;

  virtual void create(const std::string& path, bool folder) = 0;
  virtual void write(const std::string& path, std::int64_t offset, const std::string& bytes) = 0;
  virtual void truncate(const std::string& path, std::int64_t length) = 0;
  // Moves `from` to `to`; with `replace`, an existing file at `to` is replaced.
  virtual void rename(const std::string& from, const std::string& to, bool replace) = 0;
  virtual void remove(const std::string& path) = 0;
  // The names in the folder, sorted.
  virtual std::vector<std::string> list(const std::string& path) = 0;
  // The whole content of the file.
  virtual std::string read(const std::string& path) = 0;
  // The outcome word of a failure thrown by one of the calls above.
  virtual std::string outcomeOf(std::exception_ptr failure) = 0;
};

struct FileStep {
  enum class Operation {
    createFile,
    createFolder,
    write,
    truncate,
    rename,
    renameOver,
    remove,
    list,
    read
  };
  Operation operation;
  std::string path;
  std::string argument;     // bytes to write, or the destination of a rename
  std::int64_t number = 0;  // the offset of a write, the length of a truncation
  // For list: the names joined with ","; for read: the content; otherwise an outcome word.
  std::string expected = FileBehaviourTarget::kOk;
};

// The steps, in order; each relies on those before it.
const std::vector<FileStep>& fileBehaviourSteps();

// Runs every step on `target` and reports each mismatch as a test failure naming the step.
void runFileBehaviourSuite(FileBehaviourTarget& target);

}  // namespace kessa::testing
