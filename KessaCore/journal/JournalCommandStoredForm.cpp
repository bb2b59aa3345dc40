// The stored JSON form of JournalCommand (docs/journal-commands.md).
#include <array>
#include <string_view>

#include "KessaCore/journal/JournalCommand.h"
#include "KessaCore/journal/JsonCase.h"
#include "platform/Overloaded.h"

namespace kessa {
namespace {

// Case and field names of the stored form, cases in the order of JournalCommand::Operation:
// stored in every journal, never change.
constexpr std::array<std::string_view, 9> kCases = {"create",   "clone",       "write",
                                                    "truncate", "rename",      "delete",
                                                    "metadata", "setModified", "restore"};
// toJson() writes and decodeCase() reads through these same constants, which keeps both directions
// in step.
constexpr const char* kPath = "path";
constexpr const char* kDirectory = "directory";
constexpr const char* kModified = "modified";
constexpr const char* kSourceInode = "sourceInode";
constexpr const char* kVersion = "version";
constexpr const char* kExpected = "expected";
constexpr const char* kOffset = "offset";
constexpr const char* kLength = "length";
constexpr const char* kDestination = "destination";
constexpr const char* kReplacing = "replacing";
constexpr const char* kMode = "mode";
constexpr const char* kXattrs = "xattrs";
constexpr const char* kValue = "value";

// An absent value leaves no key behind, which json::optional reads back as absent.
template <class T>
void putOptional(OrderedJson& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Overload resolution prefers this non-template for versions, which are written through their own
// toJson().
void putOptional(OrderedJson& object, const char* key, const std::optional<JournalVersion>& value) {
  if (value) object[key] = value->toJson();
}

using Xattrs = std::map<std::string, std::string>;

// `index` is a position in kCases, which must match the order of Operation because toJson() picks
// the name by the variant's index. Example: a Truncate has index 3, is stored as "truncate", and
// comes back through case 3.
JournalCommand decodeCase(std::size_t index, const Json& v) {
  using C = JournalCommand;
  // Every case has a path, so it is read first, and a missing path is reported before any other
  // field. Only one branch runs, so moving it there is sound.
  auto path = json::required<std::string>(v, kPath);
  switch (index) {
    case 0:
      return C::Create{std::move(path), json::required<bool>(v, kDirectory),
                       json::optional<double>(v, kModified)};
    case 1:
      // The values fill the struct by position. Both identifiers here are strings, so swapping
      // them would still compile and would exchange their meaning.
      return C::Clone{std::move(path), json::required<std::string>(v, kSourceInode),
                      json::required<std::string>(v, kVersion)};
    case 2:
      return C::Write{std::move(path), json::required<JournalVersion>(v, kExpected),
                      json::required<std::int64_t>(v, kOffset),
                      json::optional<double>(v, kModified)};
    case 3:
      return C::Truncate{std::move(path), json::required<JournalVersion>(v, kExpected),
                         json::required<std::int64_t>(v, kLength),
                         json::optional<double>(v, kModified)};
    case 4:
      return C::Rename{std::move(path), json::required<JournalVersion>(v, kExpected),
                       json::required<std::string>(v, kDestination),
                       json::optional<JournalVersion>(v, kReplacing)};
    case 5:
      return C::Delete{std::move(path), json::required<JournalVersion>(v, kExpected)};
    case 6:
      // Both optionals may be absent; such a command still decodes.
      return C::Metadata{std::move(path), json::required<JournalVersion>(v, kExpected),
                         json::optional<std::int64_t>(v, kMode),
                         json::optional<Xattrs>(v, kXattrs)};
    case 7:
      return C::SetModified{std::move(path), json::required<JournalVersion>(v, kExpected),
                            json::required<double>(v, kValue)};
    // Stands for index 8, "restore". A case appended to kCases without its own branch here would
    // be decoded as a Restore.
    default:
      return C::Restore{std::move(path), json::required<JournalVersion>(v, kExpected),
                        json::required<std::string>(v, kVersion)};
  }
}

}  // namespace

// Builds the fields of the active case, then wraps them under the case name: a Delete of "/a"
// gives {"delete":{"path":"/a","expected":…}}.
OrderedJson JournalCommand::toJson() const {
  OrderedJson fields = std::visit(
      Overloaded{
          [](const Create& c) {
            // OrderedJson keeps insertion order, so the order in these initializers is the order
            // records show. Optionals are appended after the required fields, matching the struct.
            OrderedJson o{{kPath, c.path}, {kDirectory, c.directory}};
            putOptional(o, kModified, c.modified);
            return o;
          },
          [](const Clone& c) {
            return OrderedJson{
                {kPath, c.path}, {kSourceInode, c.sourceInode}, {kVersion, c.version}};
          },
          [](const Write& c) {
            OrderedJson o{{kPath, c.path}, {kExpected, c.expected.toJson()}, {kOffset, c.offset}};
            putOptional(o, kModified, c.modified);
            return o;
          },
          [](const Truncate& c) {
            OrderedJson o{{kPath, c.path}, {kExpected, c.expected.toJson()}, {kLength, c.length}};
            putOptional(o, kModified, c.modified);
            return o;
          },
          [](const Rename& c) {
            OrderedJson o{
                {kPath, c.path}, {kExpected, c.expected.toJson()}, {kDestination, c.destination}};
            putOptional(o, kReplacing, c.replacing);
            return o;
          },
          [](const Delete& c) {
            return OrderedJson{{kPath, c.path}, {kExpected, c.expected.toJson()}};
          },
          [](const Metadata& c) {
            // With neither optional set, only the path and the expected version are written.
            OrderedJson o{{kPath, c.path}, {kExpected, c.expected.toJson()}};
            putOptional(o, kMode, c.mode);
            putOptional(o, kXattrs, c.xattrs);
            return o;
          },
          [](const SetModified& c) {
            return OrderedJson{
                {kPath, c.path}, {kExpected, c.expected.toJson()}, {kValue, c.value}};
          },
          [](const Restore& c) {
            return OrderedJson{
                {kPath, c.path}, {kExpected, c.expected.toJson()}, {kVersion, c.version}};
          },
      },
      operation_);
  // The variant's index doubles as the index into kCases, so reordering either one alone would
  // store commands under the wrong name.
  return JsonCase::make(kCases[operation_.index()], std::move(fields));
}

// Sorting makes the bytes independent of the order toJson() uses: the Delete that toJson() gives
// with "path" first is stored as {"delete":{"expected":…,"path":"/a"}}. Reordering fields there
// therefore leaves stored bytes and hashes unchanged.
Bytes JournalCommand::storedForm() const {
  // A Json object iterates its members by name: converting sorts every level.
  return bytesOf(JsonWriter::write(Json(toJson())));
}

// Checks shape and types only. Ranges, such as a negative offset, are left to validate(), which is
// not called here.
JournalCommand JournalCommand::fromJson(const Json& object) {
  const auto selected = JsonCase::select(object, kCases);
  return decodeCase(selected.index, selected.value);
}

// The text is parsed as a whole before the case is selected, so malformed JSON fails ahead of any
// missing-field error.
JournalCommand JournalCommand::fromStoredForm(ByteView bytes) {
  return fromJson(json::parse(bytes));
}

}  // namespace kessa
