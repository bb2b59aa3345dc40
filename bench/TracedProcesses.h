// Records, from outside, chosen trace events of running processes and of every process or
// thread they start afterwards, with `perf record` attached to them: system-call tracepoints
// ("syscalls:sys_enter_fdatasync") and UserProbes. Each event carries its process, its time on
// the monotonic clock (the one std::chrono::steady_clock reads here, so a benchmark can split
// events by the windows it timed) and perf's text of its fields. Counting costs a few
// microseconds an event inside the traced processes. Needs root and tracefs; one thread.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "tests/support/PipedProgram.h"
#include "tests/support/ProgramRun.h"

namespace kessa {

class TracedProcesses {
 public:
  static constexpr const char* kPerf = "/usr/bin/perf";

  struct Event {
    pid_t pid = -1;
    pid_t tid = -1;   // the thread
    double time = 0;  // seconds of the monotonic clock
    std::string name;
    std::string fields;  // e.g. "fd: 0x00000003" or "op=\"create\""
  };

  // Starts recording `events` of `pids` (each with all its threads) into a file below
  // `scratch`, and returns once perf has them enabled; on any failure the object records
  // nothing and why() says what failed.
  TracedProcesses(const std::filesystem::path& scratch, const std::vector<pid_t>& pids,
                  const std::vector<std::string>& events)
      : data_(scratch / "perf.data") {
    if (!std::filesystem::exists(kPerf)) {
      why_ = std::string("no ") + kPerf + " (scripts/setup installs linux-perf)";
      return;
    }
    const std::filesystem::path control = scratch / "perf-control";
    const std::filesystem::path acknowledge = scratch / "perf-ack";
    if (::mkfifo(control.c_str(), 0600) != 0 || ::mkfifo(acknowledge.c_str(), 0600) != 0) {
      why_ = "cannot make perf's control pipes";
      return;
    }
    std::string eventList;
    for (const std::string& event : events) eventList += (eventList.empty() ? "" : ",") + event;
    std::string pidList;
    for (const pid_t pid : pids) pidList += (pidList.empty() ? "" : ",") + std::to_string(pid);
    // Read-write opens of the pipes neither block nor see an end when perf is slow to open them.
    control_ = UniqueFd(::open(control.c_str(), O_RDWR | O_CLOEXEC));
    acknowledge_ = UniqueFd(::open(acknowledge.c_str(), O_RDWR | O_CLOEXEC));
    try {
      // Started disabled, and enabled through the control pipe, whose acknowledgement says
      // the counting has begun.
      perf_.emplace(
          std::vector<std::string>{kPerf, "record", "-q", "-k", "mono", "-D", "-1", "--control",
                                   "fifo:" + control.string() + "," + acknowledge.string(), "-o",
                                   data_.string(), "-e", eventList, "-p", pidList},
          testing::PipedProgram::Options{});
    } catch (const std::exception& failure) {
      why_ = std::string("perf cannot start: ") + failure.what();
      return;
    }
    if (!command("enable")) {
      why_ = "perf did not start recording: " + (perf_->wait(5), perf_->errors());
      perf_.reset();
    }
  }
  ~TracedProcesses() {
    if (perf_) perf_->kill(SIGINT);
  }
  TracedProcesses(const TracedProcesses&) = delete;
  TracedProcesses& operator=(const TracedProcesses&) = delete;

  // Empty while recording; else why nothing is recorded.
  const std::string& why() const { return why_; }

  // Stops recording and returns every event recorded, in time order; none when nothing was
  // recorded (why() then says why).
  std::vector<Event> finish() {
    if (!perf_) return {};
    command("disable");
    perf_->kill(SIGINT);
    const int status = perf_->wait(120);
    const std::string errors = perf_->errors();
    perf_.reset();
    // perf ends with the status of the interrupt it was asked to stop with.
    if (status != 0 && status != 128 + SIGINT) {
      why_ = "perf record ended with " + std::to_string(status) + ": " + errors.substr(0, 500);
      return {};
    }
    const testing::ProgramResult script = testing::runProgram(
        {kPerf, "script", "-i", data_.string(), "-F", "pid,tid,time,event,trace"}, 600);
    if (script.status != 0) {
      why_ = "perf script failed: " + script.output.substr(0, 500);
      return {};
    }
    // Lines "  <pid>/<tid> <seconds>: <event>: <fields>"; perf's own notes have no such shape.
    std::vector<Event> events;
    std::istringstream lines(script.output);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      Event event;
      char slash = 0;
      std::string time;
      if (!(words >> event.pid >> slash >> event.tid >> time >> event.name) || slash != '/' ||
          time.back() != ':' || event.name.back() != ':')
        continue;
      time.pop_back();
      event.name.pop_back();
      event.time = std::strtod(time.c_str(), nullptr);
      std::getline(words >> std::ws, event.fields);
      events.push_back(std::move(event));
    }
    return events;
  }

  // The live process `parent` and every process below it.
  static std::vector<pid_t> withDescendants(pid_t parent) {
    std::multimap<pid_t, pid_t> children;
    if (DIR* folder = ::opendir("/proc")) {
      while (const dirent* entry = ::readdir(folder)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0) continue;
        // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces, never ") ".
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const std::size_t close = text.rfind(") ");
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid) children.emplace(ppid, pid);
      }
      ::closedir(folder);
    }
    std::vector<pid_t> all{parent};
    for (std::size_t next = 0; next < all.size(); ++next) {
      const auto [from, to] = children.equal_range(all[next]);
      for (auto child = from; child != to; ++child) all.push_back(child->second);
    }
    return all;
  }

 private:
  // Sends `word` to perf and waits for its acknowledgement; false without one in 60 s.
  bool command(const std::string& word) {
    const std::string line = word + "\n";
    if (::write(control_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return false;
    pollfd ready{.fd = acknowledge_.get(), .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 60000) != 1) return false;
    char reply[16];
    return ::read(acknowledge_.get(), reply, sizeof reply) > 0;
  }

  std::filesystem::path data_;
  UniqueFd control_;
  UniqueFd acknowledge_;
  std::optional<testing::PipedProgram> perf_;
  std::string why_;
};

}  // namespace kessa
