// A journal transport that passes every call to another one and notes each reply the service
// gave a saved change in CommittedEchoes, so the change feed can recognise the service's echo
// of that change, and tells it which sends are under way. A failed send notes nothing.
//
// As thread-safe as the transport it wraps (CommittedEchoes is safe for concurrent use). The
// ledger must outlive the object.
#pragma once

#include <memory>

#include "KessaCore/drive/CommittedEchoes.h"
#include "KessaCore/journal/JournalTransport.h"

namespace kessa {

class EchoRecordingTransport final : public JournalTransport {
 public:
  EchoRecordingTransport(std::unique_ptr<JournalTransport> inner, CommittedEchoes& echoes)
      : inner_(std::move(inner)), echoes_(echoes) {}

  void verifySupport(std::stop_token stop) override { inner_->verifySupport(stop); }
  void verifyFileSystemSupport(std::stop_token stop) override {
    inner_->verifyFileSystemSupport(stop);
  }
  void verifyCloneSupport(std::stop_token stop) override { inner_->verifyCloneSupport(stop); }
  void verifyModificationTimes(std::stop_token stop) override {
    inner_->verifyModificationTimes(stop);
  }
  void verifyContentModificationTimes(std::stop_token stop) override {
    inner_->verifyContentModificationTimes(stop);
  }

  Bytes execute(const JournalRequest& request, std::stop_token stop) override;
  Bytes execute(const JournalRequest& request, const UploadObserver& onUpload,
                std::stop_token stop) override;

 private:
  // Runs `send` between the ledger's begin() and finish().
  template <class Send>
  Bytes recorded(const JournalRequest& request, Send send);

  std::unique_ptr<JournalTransport> inner_;
  CommittedEchoes& echoes_;
};

}  // namespace kessa
