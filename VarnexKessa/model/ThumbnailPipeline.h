// What the model's cache operations ask of the app's one thumbnail pipeline: to drop what it holds
// in memory. Implementations are safe for concurrent use.
#pragma once

namespace varnex {

class ThumbnailPipeline {
 public:
  virtual ~ThumbnailPipeline() = default;

  // Drops every thumbnail held in memory, forgets the failure back-offs and starts a new
  // generation, so that renders begun before the call are not kept. Never fails.
  virtual void clear() = 0;
};

}  // namespace varnex
