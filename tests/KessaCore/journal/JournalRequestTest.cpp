/*
 * Pins down what a journal command becomes when it is sent: the exact body or query, and the
 * stored form a request is read back from. A command gets its id, drive, payload and a callback
 * that turns versions into text; build() supplies a Resolver for this, which also notes what was
 * asked and when. A write becomes a content request with its arguments in the query and the
 * payload as its body, while the other commands here become a JSON body with an empty query. The
 * last test takes a request through its stored form and back, without any command.
 */
#include <gtest/gtest.h>

#include <vector>

#include "KessaCore/journal/JournalCommand.h"
#include "KessaCore/records/KessaFailure.h"
#include "tests/support/Failures.h"

namespace kessa {
namespace {

using C = JournalCommand;

// Holds hex letters on purpose: its lower-case spelling differs from the stored one, which the
// stored-form test relies on.
const Uuid kId = *Uuid::parse("0F0E0D0C-0B0A-4908-8706-050403020100");
// Never shows up in an expected body or query, because what goes out is the text it resolves to,
// "abc".
const Uuid kEarlier = *Uuid::parse("A1B2C3D4-E5F6-4A0B-9C1D-2E3F40516273");
constexpr const char* kDrive = "D";

// Resolves remote versions to their text and the result of kEarlier to "abc"; records the
// order of its calls.
struct Resolver {
  std::vector<std::string> calls;
  std::string operator()(const JournalVersion& version) {
    if (const std::string* remote = version.remoteVersion()) {
      calls.push_back(*remote);
      return *remote;
    }
    // A version without remote text refers to the result of an earlier change. The fixed marker
    // keeps it apart from remote versions in `calls`.
    calls.push_back("result");
    return "abc";
  }
};

JournalRequest build(const C& command, Resolver& resolver, Bytes payload = {}) {
  // The lambda holds the resolver by reference, so the calls are recorded in the test's own object
  // even if the callback is copied on the way.
  return command.request(kId, kDrive, std::move(payload),
                         [&](const JournalVersion& v) { return resolver(v); });
}

// Bodies are compared as whole strings, so key order, the absence of spaces and the "\/" escape
// are all fixed here. An absent optional leaves its key out, but an empty version is still a
// version: a rename with remote("") as its second version carries "replace_expected":"", one with
// nullopt has no such key.
TEST(JournalRequestTest, ProceduresCarrySortedCompactBodiesWithEscapedSlashes) {
  const std::map<std::string, std::string> xattrs{{"user.tag", "a/b"}};
  struct Case {
    C command;
    const char* body;
    std::vector<std::string> resolved;  // the versions asked for, in order
  };
  // Modes are written in decimal: 0644 is 6*64 + 4*8 + 4 = 420. Times keep a fraction even when
  // whole, so 2.0 stays "2.0", while the length 7 stays an integer. SetModified shares the action
  // "metadata" with Metadata and differs in the keys it brings.
  const Case cases[] = {
      {C::Delete{"/a.txt", JournalVersion::remote("abc")},
       R"({"action":"delete","drive":"D","expected":"abc","path":"\/a.txt"})",
       {"abc"}},
      {C::Rename{"/a", JournalVersion::remote(""), "/b", std::nullopt},
       R"({"action":"rename","destination":"\/b","drive":"D","expected":"","path":"\/a"})",
       {""}},
      {C::Rename{"/a", JournalVersion::remote("x"), "/b", JournalVersion::remote("")},
       R"({"action":"rename","destination":"\/b","drive":"D","expected":"x","path":"\/a","replace_expected":""})",
       {"x", ""}},
      {C::Create{"/f", false, std::nullopt},
       R"({"action":"create","drive":"D","kind":"file","path":"\/f"})",
       {}},
      {C::Create{"/d", true, 2.0},
       R"({"action":"create","drive":"D","kind":"directory","modified":2.0,"path":"\/d"})",
       {}},
      {C::Clone{"/c", "inode-1", "v1"},
       R"({"action":"clone_file","drive":"D","path":"\/c","source_inode":"inode-1","version":"v1"})",
       {}},
      {C::Truncate{"/t", JournalVersion::result(kEarlier), 7, -1.5},
       R"({"action":"truncate","drive":"D","expected":"abc","length":7,"modified":-1.5,"path":"\/t"})",
       {"result"}},
      {C::Metadata{"/m", JournalVersion::remote("v"), std::nullopt, std::nullopt},
       R"({"action":"metadata","drive":"D","expected":"v","path":"\/m"})",
       {"v"}},
      {C::Metadata{"/m", JournalVersion::remote("v"), 0644, xattrs},
       R"({"action":"metadata","drive":"D","expected":"v","mode":420,"path":"\/m","xattrs":{"user.tag":"a\/b"}})",
       {"v"}},
      {C::SetModified{"/m", JournalVersion::remote("v"), 1700000000.25},
       R"({"action":"metadata","drive":"D","expected":"v","modified":1700000000.25,"path":"\/m"})",
       {"v"}},
      {C::Restore{"/r", JournalVersion::remote("v"), "old"},
       R"({"action":"restore","drive":"D","expected":"v","path":"\/r","version":"old"})",
       {"v"}},
  };
  for (const Case& c : cases) {
    Resolver resolver;
    const JournalRequest request = build(c.command, resolver);
    EXPECT_EQ(request.id, kId);
    EXPECT_FALSE(request.content) << c.body;
    EXPECT_TRUE(request.query.empty()) << c.body;
    EXPECT_EQ(textOf(request.body), c.body);
    // Has to come before the second build below, which asks the same resolver again and would
    // append the same versions a second time.
    EXPECT_EQ(resolver.calls, c.resolved) << c.body;
    // The same command always gives the same bytes.
    EXPECT_EQ(build(c.command, resolver), request) << c.body;
  }
}

// Query values are plain text: the slash in the path is not escaped as it is in a JSON body, the
// offset 8 becomes "8", and a whole time keeps its ".0". Without a modified time the key is
// missing rather than empty.
TEST(JournalRequestTest, AWriteIsAContentRequestWithItsQueryAndThePayloadUnchanged) {
  struct Case {
    std::optional<double> modified;
    std::map<std::string, std::string> query;
  };
  const Case cases[] = {
      {2.5,
       {{"drive", "D"},
        {"expected", "abc"},
        {"modified", "2.5"},
        {"offset", "8"},
        {"path", "/a.txt"}}},
      {2.0,
       {{"drive", "D"},
        {"expected", "abc"},
        {"modified", "2.0"},
        {"offset", "8"},
        {"path", "/a.txt"}}},
      {-3.0,
       {{"drive", "D"},
        {"expected", "abc"},
        {"modified", "-3.0"},
        {"offset", "8"},
        {"path", "/a.txt"}}},
      {std::nullopt, {{"drive", "D"}, {"expected", "abc"}, {"offset", "8"}, {"path", "/a.txt"}}},
  };
  for (const Case& c : cases) {
    Resolver resolver;
    const JournalRequest request =
        build(C::Write{"/a.txt", JournalVersion::result(kEarlier), 8, c.modified}, resolver,
              bytesOf("xyz"));
    EXPECT_TRUE(request.content);
    EXPECT_EQ(request.query, c.query);
    EXPECT_EQ(textOf(request.body), "xyz");
  }
  Resolver resolver;
  // An empty payload still makes a content request. The empty expected version keeps its place in
  // the query, so drive, expected, offset and path make 4 entries.
  const JournalRequest empty =
      build(C::Write{"/e", JournalVersion::remote(""), 0, std::nullopt}, resolver);
  EXPECT_TRUE(empty.content);
  EXPECT_TRUE(empty.body.empty());
  EXPECT_EQ(empty.query.size(), 4u);
}

TEST(JournalRequestTest, AFailingResolverEndsTheBuildAfterTheVersionsBeforeIt) {
  std::vector<std::string> asked;
  const auto importResolver = [&](const JournalVersion& version) -> std::string {
    if (const std::string* remote = version.remoteVersion()) {
      asked.push_back(*remote);
      return *remote;
    }
    // Refuses results of earlier changes, so the rename below fails on its second version and not
    // on its first.
    throw KessaFailure(KessaFailure::kInvalidInput, "Invalid import dependency.");
  };
  const C rename =
      C::Rename{"/a", JournalVersion::remote("x"), "/b", JournalVersion::result(kEarlier)};
  EXPECT_KESSA_FAILURE(rename.request(kId, kDrive, {}, importResolver), KessaFailure::kInvalidInput,
                       "Invalid import dependency.");
  // "x" was asked for before the failure, which shows that the source's version is resolved ahead
  // of the replaced file's.
  EXPECT_EQ(asked, std::vector<std::string>{"x"});
}

TEST(JournalRequestTest, TheStoredFormReadsBackAndIgnoresOtherMembers) {
  // The body bytes 01 FF 3F encode to "Af8/" in base64, whose last character is then escaped as
  // "\/". They are not valid UTF-8, so they could not be stored as a JSON string directly.
  const JournalRequest request{.id = kId,
                               .content = true,
                               .query = {{"path", "/a b"}, {"offset", "0"}},
                               .body = bytesOf("\x01\xff?")};
  const std::string stored = textOf(request.storedForm());
  EXPECT_EQ(
      stored,
      R"({"body":"Af8\/","content":true,"id":"0F0E0D0C-0B0A-4908-8706-050403020100","query":{"offset":"0","path":"\/a b"}})");
  EXPECT_EQ(JournalRequest::fromStoredForm(bytesOf(stored)), request);

  Json lower = json::parse(stored);
  // Equality with the original request still holds, so ids are matched by value and not by
  // spelling.
  lower["id"] = "0f0e0d0c-0b0a-4908-8706-050403020100";
  lower["extra"] = 1;
  EXPECT_EQ(JournalRequest::fromJson(lower), request);
  // None of the four members has a default: leaving out any one is a decoding error, not an empty
  // value.
  for (const char* member : {"id", "content", "query", "body"}) {
    Json missing = json::parse(stored);
    missing.erase(member);
    EXPECT_THROW(JournalRequest::fromJson(missing), DecodingError) << member;
  }
  Json badBody = json::parse(stored);
  // The spaces and the "!" lie outside the base64 alphabet and must be refused, not skipped.
  badBody["body"] = "not base64!";
  EXPECT_THROW(JournalRequest::fromJson(badBody), DecodingError);
}

}  // namespace
}  // namespace kessa
