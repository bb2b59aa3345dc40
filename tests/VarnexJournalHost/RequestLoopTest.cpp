// The host's request loop over real pipes with answers of this test: requests that name an id
// are answered together and their replies name it first; those that name none, and named-stream
// operations, are answered one at a time in the order read; the loop ends at the end of its
// input, and at a broken request after answering what it had begun.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexJournalHost/RequestLoop.h"
#include "platform/Json.h"
#include "platform/MountChannel.h"
#include "platform/UniqueFd.h"

namespace kessa::journalhost {
namespace {

// Answers with the request's path as the entry's, recording how many answers overlap. An
// answer of "meet" waits until `meeting` answers are running at once (or a minute went by, so a
// loop that answers one at a time fails instead of hanging).
class Answers {
 public:
  explicit Answers(int meeting = 0) : meeting_(meeting) {}

  MountResponse answer(const MountRequest& request) {
    std::unique_lock lock(mutex_);
    ++running_;
    most_ = std::max(most_, running_);
    met_ = met_ || running_ >= meeting_;
    order_.push_back(request.path.value_or(""));
    changed_.notify_all();
    if (request.operation() == "meet") {
      changed_.wait_for(lock, std::chrono::minutes(1), [this] { return met_; });
    }
    --running_;
    MountResponse response;
    FileEntry entry;
    entry.path = request.path.value_or("");
    response.entry = entry;
    return response;
  }
  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  const int meeting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  int most_ = 0;
  bool met_ = false;  // once `meeting` answers ran at once
  std::vector<std::string> order_;
};

// The loop on a thread of its own over a pipe pair, and the test's ends of them.
class Loop {
 public:
  explicit Loop(Answers& answers) {
    int requests[2];
    int replies[2];
    EXPECT_EQ(::pipe2(requests, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    in_.reset(requests[0]);
    requests_.reset(requests[1]);
    replies_.reset(replies[0]);
    out_.reset(replies[1]);
    running_ = std::thread([this, &answers] {
      try {
        RequestLoop::run(in_.get(), out_.get(), slots_, [&answers](const MountRequest& request) {
          return answers.answer(request);
        });
      } catch (...) {
        failure_ = std::current_exception();
      }
      out_.reset();
    });
  }
  ~Loop() {
    requests_.reset();
    if (running_.joinable()) running_.join();
  }

  void send(const Json& request) {
    MountChannel::kFrame.write(requests_.get(), bytesOf(json::write(request)));
  }
  void sendRaw(const std::string& body) {
    MountChannel::kFrame.write(requests_.get(), bytesOf(body));
  }
  // The next reply's text; none once the loop's output ended.
  std::optional<std::string> reply() {
    const JsonFrame::Read read = MountChannel::kFrame.read(replies_.get());
    if (read.outcome != JsonFrame::Outcome::kBody) return std::nullopt;
    return textOf(read.body);
  }
  // Ends the input and waits for the loop; what it threw, if anything.
  std::exception_ptr end() {
    requests_.reset();
    running_.join();
    return failure_;
  }

 private:
  MountSlots slots_;
  UniqueFd in_;
  UniqueFd requests_;
  UniqueFd replies_;
  UniqueFd out_;
  std::exception_ptr failure_;
  std::thread running_;
};

Json request(const std::string& operation, const std::string& path, std::optional<int> id) {
  Json made{{"operation", operation}, {"path", path}};
  if (id) made["id"] = *id;
  return made;
}

TEST(RequestLoopTest, RequestsNamingAnIdAreAnsweredTogetherAndNamedFirstInTheirReplies) {
  constexpr int kTogether = 3;
  Answers answers(kTogether);
  Loop loop(answers);
  for (int id = 1; id <= kTogether; ++id) loop.send(request("meet", "/" + std::to_string(id), id));
  std::vector<std::string> replies;
  for (int each = 0; each < kTogether; ++each) replies.push_back(loop.reply().value_or(""));
  std::sort(replies.begin(), replies.end());
  for (int id = 1; id <= kTogether; ++id) {
    const std::string& reply = replies[static_cast<std::size_t>(id - 1)];
    EXPECT_TRUE(reply.starts_with(R"({"id":)" + std::to_string(id) + ",")) << reply;
    EXPECT_EQ(json::parse(reply)["entry"]["path"], "/" + std::to_string(id)) << reply;
  }
  EXPECT_EQ(answers.most(), kTogether);
  EXPECT_FALSE(loop.end());
}

// Requests without an id come from a peer that matches replies by order; named-stream
// operations change a stream by reading it first. Either kind is answered alone, in order.
TEST(RequestLoopTest, RequestsWithoutAnIdAndStreamOperationsAreAnsweredAloneInOrder) {
  struct Case {
    const char* name;
    const char* operation;
    bool ids;
  };
  const Case cases[] = {{"no ids", "stat", false},
                        {"named-stream operations", "streamWrite", true}};
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    Answers answers;
    Loop loop(answers);
    constexpr int kRequests = 12;
    for (int index = 1; index <= kRequests; ++index) {
      loop.send(request(each.operation, "/" + std::to_string(index),
                        each.ids ? std::optional<int>(index) : std::nullopt));
    }
    std::vector<std::string> expected;
    for (int index = 1; index <= kRequests; ++index) {
      const Json reply = json::parse(loop.reply().value_or("null"));
      EXPECT_EQ(reply["entry"]["path"], "/" + std::to_string(index));
      EXPECT_EQ(reply.contains("id"), each.ids);
      expected.push_back("/" + std::to_string(index));
    }
    EXPECT_EQ(answers.order(), expected);
    EXPECT_EQ(answers.most(), 1);
    EXPECT_FALSE(loop.end());
  }
}

// What the loop had read before a broken request is answered; then it stops reading and throws
// the request's failure.
TEST(RequestLoopTest, ABrokenRequestEndsTheLoopAfterTheRequestsBeforeIt) {
  Answers answers;
  Loop loop(answers);
  loop.send(request("stat", "/a", 1));
  loop.sendRaw("not a request");
  loop.send(request("stat", "/b", 2));
  const std::optional<std::string> first = loop.reply();
  ASSERT_TRUE(first);
  EXPECT_EQ(json::parse(*first)["entry"]["path"], "/a");
  EXPECT_FALSE(loop.reply()) << "a request after the broken one was answered";
  const std::exception_ptr failure = loop.end();
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const KessaFailure& thrown) {
    EXPECT_EQ(thrown.status(), KessaFailure::kInternal);
    EXPECT_EQ(thrown.message(), "Invalid mount request.");
  }
  EXPECT_EQ(answers.order(), std::vector<std::string>{"/a"});
}

}  // namespace
}  // namespace kessa::journalhost
