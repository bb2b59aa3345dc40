// The wire form of a JournalCommand (docs/journal-requests.md).
#include "KessaCore/journal/JournalCommand.h"
#include "KessaCore/journal/JsonWriter.h"
#include "platform/Overloaded.h"

namespace kessa {
namespace {

// Names the service reads: never change.
constexpr const char* kAction = "action";
// These four names serve both as query keys of a write and as JSON members of the other cases.
constexpr const char* kDrive = "drive";
constexpr const char* kPath = "path";
constexpr const char* kModified = "modified";
constexpr const char* kExpected = "expected";

// An absent date leaves the member out; no null is written.
void putDate(Json& body, const std::optional<double>& modified) {
  if (modified) body[kModified] = *modified;
}

}  // namespace

// The id travels beside the body in the JournalRequest and is not repeated in the JSON.
JournalRequest JournalCommand::request(const Uuid& id, const std::string& drive, Bytes payload,
                                       const Resolver& resolve) const {
  using C = JournalCommand;
  // A write returns early because its body is the raw payload, which leaves only the query to
  // carry its fields.
  if (const auto* write = as<C::Write>()) {
    // The payload is moved in before `resolve` runs, so when `resolve` throws, the bytes are
    // destroyed with the unfinished request.
    JournalRequest request{.id = id, .content = true, .query = {}, .body = std::move(payload)};
    request.query = {{kDrive, drive},
                     {kPath, write->path},
                     {kExpected, resolve(write->expected)},
                     {"offset", std::to_string(write->offset)}};
    // Query values are text, so numbers are formatted here: an offset of 4096 becomes "4096", and
    // the date goes through the JSON writer's number format.
    if (write->modified) request.query[kModified] = JsonWriter::number(*write->modified);
    return request;
  }
  Json body{{kDrive, drive}, {kPath, path()}};
  // Each handler adds its action and own members to the shared drive and path. The one for Write
  // is empty: that case has already returned, but std::visit needs a handler for every
  // alternative.
  std::visit(Overloaded{
                 [&](const C::Create& c) {
                   body[kAction] = "create";
                   body["kind"] = c.directory ? "directory" : "file";
                   putDate(body, c.modified);
                 },
                 [&](const C::Clone& c) {
                   body[kAction] = "clone_file";
                   body["source_inode"] = c.sourceInode;
                   body["version"] = c.version;
                 },
                 [](const C::Write&) {},
                 [&](const C::Truncate& c) {
                   body[kAction] = "truncate";
                   body[kExpected] = resolve(c.expected);
                   body["length"] = c.length;
                   putDate(body, c.modified);
                 },
                 [&](const C::Rename& c) {
                   body[kAction] = "rename";
                   body[kExpected] = resolve(c.expected);
                   body["destination"] = c.destination;
                   // Left out when the move replaces nothing, so the service sees this member only
                   // for a replacing rename.
                   if (c.replacing) body["replace_expected"] = resolve(*c.replacing);
                 },
                 [&](const C::Delete& c) {
                   body[kAction] = "delete";
                   body[kExpected] = resolve(c.expected);
                 },
                 [&](const C::Metadata& c) {
                   body[kAction] = "metadata";
                   body[kExpected] = resolve(c.expected);
                   // An absent mode or map is omitted, which leaves that property as it is; a map
                   // that is present but empty is still sent.
                   if (c.mode) body["mode"] = *c.mode;
                   if (c.xattrs) body["xattrs"] = *c.xattrs;
                 },
                 [&](const C::SetModified& c) {
                   // Shares its action with Metadata; the body differs by carrying "modified" and
                   // neither "mode" nor "xattrs". A value of 1700000000.5 is sent as that
                   // "modified" number.
                   body[kAction] = "metadata";
                   body[kExpected] = resolve(c.expected);
                   body[kModified] = c.value;
                 },
                 [&](const C::Restore& c) {
                   body[kAction] = "restore";
                   body[kExpected] = resolve(c.expected);
                   body["version"] = c.version;
                 },
             },
             operation());
  // A Json object iterates its members by name: the same command always gives the same bytes.
  return JournalRequest{
      .id = id, .content = false, .query = {}, .body = bytesOf(JsonWriter::write(body))};
}

}  // namespace kessa
