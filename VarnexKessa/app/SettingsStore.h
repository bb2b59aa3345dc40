// The app's own settings: one JSON object in settings.json of the settings folder
// (${XDG_CONFIG_HOME:-~/.config}/varnex-kessa), read once at construction and replaced
// atomically at every change; the folder is 0700 and the file 0600 from its creation, and both are
// reached only through PrivateFiles (no link followed, owner and mode checked). Values are typed:
// a stored value of another type reads as none. One thread at a time (the main thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/Json.h"
#include "platform/PrivateFiles.h"

namespace varnex {

class SettingsStore {
 public:
  // Stored: never change.
  static constexpr const char* kFileName = "settings.json";
  // The largest settings file read.
  static constexpr std::int64_t kMaximumBytes = 1 << 20;

  // The settings of `folder`. A missing file is an empty store; one that cannot be read, fails its
  // checks or is not a JSON object is an empty store too, replaced at the first change (settings
  // are preferences, never the only copy of anything). `files` must outlive the store.
  explicit SettingsStore(std::filesystem::path folder,
                         kessa::PrivateFiles files = kessa::PrivateFiles());

  // The value under `key` when it has type T (bool, integers, double, std::string); else none.
  template <class T>
  std::optional<T> get(const std::string& key) const {
    const auto member = values_.find(key);
    if (member == values_.end()) return std::nullopt;
    try {
      return kessa::json::decode<T>(*member);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // Stores `value` under `key` and writes the file. Throws std::system_error when the folder or
  // file cannot be written; the value held is then unchanged.
  template <class T>
  void set(const std::string& key, const T& value) {
    kessa::Json next = values_;
    next[key] = value;
    write(std::move(next));
  }
  // Removes `key` and writes the file; throws as set() does.
  void remove(const std::string& key);

  const std::filesystem::path& file() const { return file_; }

 private:
  void write(kessa::Json next);

  const std::filesystem::path folder_;
  const std::filesystem::path file_;
  const kessa::PrivateFiles files_;
  kessa::Json values_ = kessa::Json::object();
};

}  // namespace varnex
