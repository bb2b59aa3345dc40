/*
 * Answers questions about a job's state and converts jobs to and from JSON. One table serves both
 * directions of the state's text: text() indexes it by the enum value and stateNamed() searches
 * it, so toJson() and fromJson() agree as long as the table and the enum do.
 */
#include "KessaCore/transfers/import/ImportJob.h"

#include <array>

namespace kessa {
namespace {

// The position is the enum value: State::paused is 4 and so is "paused". A state added to the enum
// needs its text at the same place here.
constexpr std::array<std::string_view, 10> kStateTexts = {
    "queued",  "preparing",  "uploading", "pausing",  "paused",
    "waiting", "cancelling", "failed",    "complete", "cancelled"};

}  // namespace

bool ImportJob::finished() const { return state == State::complete || state == State::cancelled; }

bool ImportJob::canPause() const {
  return state == State::queued || state == State::preparing || state == State::uploading ||
         state == State::waiting;
}

// Pausing and cancelling count as active although canPause() is false for them.
bool ImportJob::active() const {
  return !finished() && state != State::paused && state != State::failed;
}

std::string_view ImportJob::text(State state) { return kStateTexts[static_cast<int>(state)]; }

// The match is exact, including case, so "Paused" gives none.
std::optional<ImportJob::State> ImportJob::stateNamed(std::string_view text) {
  for (std::size_t i = 0; i < kStateTexts.size(); ++i) {
    if (kStateTexts[i] == text) return static_cast<State>(i);
  }
  return std::nullopt;
}

ImportJob ImportJob::fromJson(const Json& object) {
  // The id and the state are checked before the job is built, because both parsers report bad text
  // as an empty optional, which must not be dereferenced.
  const std::string idText = json::required<std::string>(object, "id");
  const auto id = Uuid::parse(idText);
  if (!id) throw DecodingError("key \"id\": expected a UUID");
  const auto state = stateNamed(json::required<std::string>(object, "state"));
  if (!state) throw DecodingError("key \"state\": unknown import state");
  return ImportJob{
      .id = *id,
      .name = json::required<std::string>(object, "name"),
      .drive = json::required<std::string>(object, "drive"),
      .destination = json::required<std::string>(object, "destination"),
      .state = *state,
      .progress = json::required<ImportProgress>(object, "progress"),
      .bytesPerSecond = json::required<std::int64_t>(object, "bytesPerSecond"),
      .error = json::optional<std::string>(object, "error"),
      .cancellationRequested = json::required<bool>(object, "cancellationRequested"),
      .retry = json::optional<ImportRetryState>(object, "retry"),
  };
}

Json ImportJob::toJson() const {
  Json object = {{"id", id.text()},
                 {"name", name},
                 {"drive", drive},
                 {"destination", destination},
                 {"state", std::string(text(state))},
                 {"progress", progress.toJson()},
                 {"bytesPerSecond", bytesPerSecond},
                 {"cancellationRequested", cancellationRequested}};
  json::putOptional(object, "error", error);
  if (retry) object["retry"] = retry->toJson();
  return object;
}

}  // namespace kessa
