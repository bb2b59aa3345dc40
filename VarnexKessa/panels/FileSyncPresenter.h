// The logic of the upload status panel, without Qt: how the changes saved through mounted drives
// reach the cloud, joined from the model's recent uploads (fileSyncItems) and the changes still
// waiting in the drives' write journals (savedChanges, the file system's own bookkeeping files
// left out). Offline it shows only while something needs the user (the browser's offline notice
// says that changes wait). The header's icon and title sum up every upload and every waiting
// change, and while uploads run the rate they go at; the expanded panel lists the first four
// uploads, one row a file, each with the bytes sent of all those the file has to send, and the
// first four other files waiting (one row a file, however many changes it waits in; none that
// has an upload row) and, while saved changes exist, a button that opens the saved-changes sheet.
// Its one state of its own is whether it is expanded (true when made). Main thread only; the
// model must outlive it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KessaCore/journal/FileSyncActivity.h"
#include "KessaCore/journal/JournalInspection.h"
#include "VarnexKessa/app/Subscription.h"
#include "VarnexKessa/model/KessaModel.h"

namespace varnex {

class FileSyncPresenter {
 public:
  static constexpr std::size_t kShownRows = 4;
  static constexpr const char* kNeedAttention = "Changes need attention";
  static constexpr const char* kSyncing = "Syncing saved changes";
  static constexpr const char* kUploading = "Uploading changes";
  static constexpr const char* kUploaded = "Changes uploaded";
  static constexpr const char* kDone = "Uploaded";
  static constexpr const char* kUploadFailed = "Upload failed. Save the file again to retry.";
  static constexpr const char* kUploadingDetail = "Uploading changes \u00b7 ";
  static constexpr const char* kOf = " of ";
  static constexpr const char* kSent = " sent";
  static constexpr const char* kPerSecond = "/s";
  static constexpr const char* kMorePending = "Uploaded \u00b7 more changes pending";
  static constexpr const char* kReview = "Review saved changes";
  static constexpr const char* kAttentionIcon = "exclamationmark.circle";
  static constexpr const char* kUploadIcon = "arrow.up.circle";

  // One recent upload as its row shows it.
  struct Upload {
    std::string id;
    std::string name;
    std::string detail;
    bool failed = false;   // the detail in the danger colour
    bool active = false;   // a bar (or, without a total, the spinner) under the detail
    bool spinner = false;  // active with a total of 0
    double fraction = 0;   // acknowledged / total while active with a total
    bool operator==(const Upload&) const = default;
  };
  // One change waiting in a journal.
  struct Waiting {
    std::string id;    // the change's id
    std::string name;  // the last component of its path
    std::string line;  // where it is: saved here, blocked or waiting for the cloud
    bool operator==(const Waiting&) const = default;
  };
  struct State {
    bool visible = false;
    std::string icon;  // a symbol name: kAttentionIcon or kUploadIcon
    std::string title;
    bool expanded = true;
    std::vector<Upload> uploads;   // the first kShownRows, while expanded
    std::vector<Waiting> waiting;  // the first kShownRows files, while expanded
    bool review = false;           // "Review saved changes", while expanded
    bool operator==(const State&) const = default;
  };

  // `changed` is called after every change of state().
  FileSyncPresenter(KessaModel& model, std::function<void()> changed);
  FileSyncPresenter(const FileSyncPresenter&) = delete;
  FileSyncPresenter& operator=(const FileSyncPresenter&) = delete;

  const State& state() const { return state_; }
  // The header: expands or collapses the panel.
  void toggle();
  // "Review saved changes": asks the app for the saved-changes sheet; the panel stays as it is.
  void review();

  // Every waiting change of every drive in the order of savedChanges and, within a drive, of its
  // inspection, without the file system's bookkeeping files.
  static std::vector<kessa::JournalInspection::Change> pending(
      const std::vector<kessa::SavedDriveChanges>& drives);
  // The detail line of one upload.
  static std::string detail(const kessa::FileSyncActivity::Item& item);

 private:
  void apply();

  KessaModel& model_;
  const std::function<void()> changed_;
  bool expanded_ = true;
  State state_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
