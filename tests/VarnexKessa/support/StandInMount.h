// A drive "mounted" at a local folder, for the browser's tests and the screenshot program: its
// row in a mount table file of the caller's (in the mountinfo form, read by the caller's
// MountSystem) is what makes the model see it mounted. No helper, no FUSE. Main thread only.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "VarnexKessa/mount/IMountController.h"
#include "VarnexKessa/mount/NativeMount.h"

namespace varnex::testing {

// With `mountsAtOnce` start() mounts; else it stays mounting until complete().
class StandInMount final : public IMountController {
 public:
  StandInMount(MountRequest request, std::filesystem::path point, std::filesystem::path table,
               bool mountsAtOnce)
      : request_(std::move(request)),
        point_(point.string()),
        resource_(request_.supportFolder / "Mounts" / request_.drive),
        table_(std::move(table)),
        mountsAtOnce_(mountsAtOnce) {}

  const std::optional<std::string>& mountPath() const override { return point_; }
  const std::optional<std::string>& failure() const override { return failure_; }
  bool mounting() const override { return mounting_; }
  const std::optional<std::filesystem::path>& resourceDirectory() const override {
    return resource_;
  }
  const std::string& drive() const override { return request_.drive; }
  const std::string& name() const override { return request_.name; }
  void start() override {
    ++starts;
    mounting_ = true;
    if (mountsAtOnce_) complete();
  }
  MainTask reopen(std::string) override { co_return; }
  void setNetworkPolicy(kessa::NetworkPolicy) override {}
  bool interrupted() const override { return false; }
  std::function<void(std::stop_token)> unmount() const override {
    return [](std::stop_token) {};
  }

  // The mount is up: its row joins the table.
  void complete() {
    std::filesystem::create_directories(*point_);
    std::ofstream(table_, std::ios::app)
        << "900 1 0:99 / " << *point_ << " rw - fuse.varnexfs " << resource_->string() << " rw\n";
    mounting_ = false;
  }
  void fail(std::string text) {
    failure_ = std::move(text);
    mounting_ = false;
  }

  int starts = 0;

 private:
  const MountRequest request_;
  const std::optional<std::string> point_;
  const std::optional<std::filesystem::path> resource_;
  const std::filesystem::path table_;
  const bool mountsAtOnce_;
  std::optional<std::string> failure_;
  bool mounting_ = false;
};

}  // namespace varnex::testing
