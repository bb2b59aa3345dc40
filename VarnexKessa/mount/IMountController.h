// What the app's model asks of one drive's mount controller (NativeMount is the real one; see
// its header for every contract): its state, start, reopen under a new name, the per-drive policy
// copy, whether the helper left the mount behind, and the work of unmounting. Belongs to the main
// thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "KessaCore/network/NetworkPolicy.h"
#include "VarnexKessa/app/MainTask.h"

namespace varnex {

class IMountController {
 public:
  virtual ~IMountController() = default;

  virtual const std::optional<std::string>& mountPath() const = 0;
  virtual const std::optional<std::string>& failure() const = 0;
  virtual bool mounting() const = 0;
  virtual const std::optional<std::filesystem::path>& resourceDirectory() const = 0;
  virtual const std::string& drive() const = 0;
  virtual const std::string& name() const = 0;

  virtual void start() = 0;
  virtual MainTask reopen(std::string name) = 0;
  virtual void setNetworkPolicy(kessa::NetworkPolicy policy) = 0;
  virtual bool interrupted() const = 0;
  virtual std::function<void(std::stop_token)> unmount() const = 0;
};

}  // namespace varnex
