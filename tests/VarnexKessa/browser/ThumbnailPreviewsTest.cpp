// The model's preview pipeline over the real ThumbnailPipeline (renders through a decoder that
// ends at once): a request's whole content and its byte ranges reach the pipeline, the image
// comes back as a Preview on the main executor, and a failed render as null.
#include <gtest/gtest.h>

#include "VarnexKessa/app/RunLoopExecutor.h"
#include "VarnexKessa/browser/ThumbnailPreviews.h"
#include "tests/VarnexKessa/previews/GatedDecoder.h"
#include "tests/support/ManualClock.h"

namespace varnex {
namespace {

TEST(ThumbnailPreviewsTest, AnswersTheModelsRequestsWithPreviews) {
  kessa::testing::ManualClock clock;
  testing::GatedDecoder decoder;
  PreviewRender render(decoder, clock);
  ThumbnailPipeline pipeline(render, clock);
  RunLoopExecutor executor(clock);
  ThumbnailPreviews previews(pipeline, executor);
  EXPECT_TRUE(previews.supports("PNG"));
  EXPECT_TRUE(previews.supports("pdf"));
  EXPECT_FALSE(previews.supports("txt"));

  const auto ask = [&](std::string key, std::string content) {
    PreviewRequest request;
    request.key = std::move(key);
    request.fileExtension = "png";
    request.load = [content](std::stop_token) -> std::optional<kessa::Bytes> {
      return kessa::bytesOf(content);
    };
    std::vector<std::shared_ptr<const Preview>> answers;
    previews.request(std::move(request),
                     [&](std::shared_ptr<const Preview> preview) { answers.push_back(preview); });
    EXPECT_TRUE(executor.runUntil([&] { return !answers.empty(); }, 30));
    EXPECT_EQ(executor.runUntilIdle(), 0u) << "answered once";
    return answers.empty() ? nullptr : answers.front();
  };
  const std::shared_ptr<const Preview> made = ask("k1", "picture");
  ASSERT_TRUE(made);
  EXPECT_FALSE(made->image().isNull());
  EXPECT_FALSE(ask("k2", "fail"));
}

}  // namespace
}  // namespace varnex
