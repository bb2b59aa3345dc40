// The model's preview pipeline over the app's ThumbnailPipeline: turns the model's requests into
// the pipeline's and its images into Previews, answered on the main executor. Safe for
// concurrent use, as the pipeline; the pipeline and the executor must outlive it.
#pragma once

#include "VarnexKessa/app/MainExecutor.h"
#include "VarnexKessa/model/PreviewPipeline.h"
#include "VarnexKessa/previews/Preview.h"
#include "VarnexKessa/previews/ThumbnailPipeline.h"

namespace varnex {

class ThumbnailPreviews final : public PreviewPipeline {
 public:
  ThumbnailPreviews(ThumbnailPipeline& pipeline, MainExecutor& executor)
      : pipeline_(pipeline), executor_(executor) {}

  // PreviewRender::supports.
  bool supports(std::string_view fileExtension) const override;
  // ThumbnailPipeline::image in its executor form.
  std::stop_source request(PreviewRequest request, Done done) override;
  // ThumbnailPipeline::clear.
  void clear() override { pipeline_.clear(); }

 private:
  ThumbnailPipeline& pipeline_;
  MainExecutor& executor_;
};

}  // namespace varnex
