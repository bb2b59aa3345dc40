// The drives the browser's pictures show, served for real: the service double in this process
// with three drives ("Work" holding folders, documents, a JPEG with an embedded preview, a PNG, a
// PDF and a movie, made here at start), a model of its own connected to it, whose drives mount at
// local folders standing in for the mounts (a mount table of its own lists them), and previews
// rendered by the real pipeline through the contained helper, kept in a memory that hears no
// pressure. Main thread only; `base` (the app's
// services, whose executor must run on Qt's loop) must outlive it.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "VarnexKessa/browser/ThumbnailPreviews.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/model/ModelServices.h"
#include "VarnexKessa/previews/HelperDecoder.h"
#include "VarnexKessa/previews/PreviewRender.h"
#include "VarnexKessa/previews/ThumbnailPipeline.h"
#include "tests/service/TestService.h"
#include "tests/support/ManualMemoryPressure.h"

namespace varnex {

// The app's previews, counting the requests not answered yet, so that a picture is taken once
// every preview asked for has come.
class CountedPreviews final : public PreviewPipeline {
 public:
  explicit CountedPreviews(PreviewPipeline& inner) : inner_(inner) {}
  bool supports(std::string_view fileExtension) const override {
    return inner_.supports(fileExtension);
  }
  std::stop_source request(PreviewRequest request, Done done) override;
  void clear() override { inner_.clear(); }
  int pending() const { return *pending_; }

 private:
  PreviewPipeline& inner_;
  // Shared with the answers, which may come after a request's owner went.
  std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
};

class ServedDrives {
 public:
  // Serves the drives and connects the model; throws std::runtime_error when the connection or
  // the fixture movie (made with the ffmpeg program) fails.
  ServedDrives(ModelServices& base, const std::filesystem::path& scratch);
  ~ServedDrives();
  ServedDrives(const ServedDrives&) = delete;
  ServedDrives& operator=(const ServedDrives&) = delete;

  KessaModel& model() { return *model_; }
  ModelServices& services() { return services_; }
  kessa::testing::TestService& service() { return service_; }
  const CountedPreviews& previews() const { return counted_; }
  // The id of the drive named `name` at the service.
  const std::string& drive(const std::string& name) const;
  // The pin key of the entry at `path` of the drive "Work".
  std::string pinKey(const std::string& path);

 private:
  void fillWork();

  ModelServices& base_;
  kessa::testing::TestService service_;
  const std::filesystem::path table_;
  const std::filesystem::path standIns_;
  MountSystem mountSystem_;
  SettingsStore settings_;
  kessa::testing::ManualMemoryPressure pressure_;
  HelperDecoder decoder_;
  PreviewRender render_{decoder_};
  ThumbnailPipeline pipeline_{render_};
  ThumbnailPreviews previews_;
  CountedPreviews counted_{previews_};
  ModelServices services_;
  std::map<std::string, std::string> drives_;  // name → id
  std::unique_ptr<KessaModel> model_;
};

// Runs Qt's events until `done` holds or `seconds` passed; whether it holds.
bool settleUntil(const std::function<bool()>& done, double seconds = 30);

}  // namespace varnex
