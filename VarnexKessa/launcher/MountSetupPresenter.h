// The mount setup sheet's rules: which elements show for the transport, the readiness check when
// the sheet shows, and "Check again", which closes the sheet and mounts the selected drive once
// mounting is available. Main thread only; the model must outlive the presenter and its tasks.
#pragma once

#include <functional>

#include "VarnexKessa/app/MainTask.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class MountSetupPresenter {
 public:
  static constexpr const char* kInstruction =
      "Enable VarnexFS under System Settings \u2192 General \u2192 Login Items & Extensions "
      "\u2192 By Category (\u6309\u7c7b\u522b) \u2192 File System Extensions. Use the VarnexFS "
      "switch here, not the FSKit Modules entry in By App (\u6309 App).";

  // `helperTransport`: drives mount through the SMB helper (always so on Linux), which needs no
  // system switch: the instruction and the settings button do not show.
  MountSetupPresenter(KessaModel& model, bool helperTransport)
      : model_(model), helperTransport_(helperTransport) {}

  bool showsExtensionElements() const { return !helperTransport_; }
  // The model's readiness message, shown under the title.
  const std::string& message() const { return model_.catalog.extensionMessage.get(); }

  // On showing: asks once for readiness; never closes the sheet.
  MainTask shown() { return model_.refreshMountReadiness(); }
  // Asks again; when mounting is available, calls `close` and mounts the selected drive.
  MainTask checkAgain(std::function<void()> close);

 private:
  KessaModel& model_;
  const bool helperTransport_;
};

}  // namespace varnex
