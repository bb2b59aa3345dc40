// The mount service's table of operations held to docs/mount-frames.md, which lists the same
// operations with the same required fields, and to what the service does: a request with every
// field an operation requires is served, and one without any one of them is refused with 400.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "KessaCore/drive/JournalMountService.h"
#include "platform/Base64.h"
#include "tests/KessaCore/drive/LoggingDrive.h"
#include "tests/support/SourceTree.h"

namespace kessa {
namespace {

using Fields = std::set<std::string>;

// Each field as the document's "Requires" column writes it.
constexpr std::pair<MountField, std::string_view> kFieldTexts[] = {
    {MountField::path, R"("path")"},     {MountField::destination, R"("destination")"},
    {MountField::inode, R"("inode")"},   {MountField::file, R"("inode" or "path")"},
    {MountField::offset, R"("offset")"}, {MountField::length, R"("length")"},
    {MountField::bytes, R"("bytes")"},   {MountField::modified, R"("modified")"},
    {MountField::stream, R"("stream")"},
};

Fields textsOf(MountFields fields) {
  Fields texts;
  for (const auto& [field, text] : kFieldTexts) {
    if (fields.contains(field)) texts.emplace(text);
  }
  return texts;
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The document's table of operations: each name, unquoted, with its required fields.
std::map<std::string, Fields> documentedOperations() {
  std::ifstream page(testing::sourceTree() / "docs/mount-frames.md");
  EXPECT_TRUE(page) << "docs/mount-frames.md";
  std::map<std::string, Fields> operations;
  std::string line;
  while (std::getline(page, line) && !line.starts_with("| Operation | Requires |")) {
  }
  std::getline(page, line);  // the rule under the heading
  while (std::getline(page, line) && line.starts_with("| ")) {
    const std::vector<std::string> cells = split(line.substr(2), " | ");
    EXPECT_GE(cells.size(), 3u) << line;
    if (cells.size() < 3) continue;
    const std::string& name = cells[0];
    EXPECT_TRUE(name.size() > 2 && name.front() == '"' && name.back() == '"') << line;
    const std::vector<std::string> fields = split(cells[1], ", ");
    const bool added =
        operations.emplace(name.substr(1, name.size() - 2), Fields(fields.begin(), fields.end()))
            .second;
    EXPECT_TRUE(added) << "listed twice: " << name;
  }
  return operations;
}

TEST(MountOperationTest, TheTableHoldsTheDocumentsOperationsWithTheirRequiredFields) {
  const std::map<std::string, Fields> documented = documentedOperations();
  ASSERT_FALSE(documented.empty()) << "no table of operations in docs/mount-frames.md";
  std::map<std::string, Fields> table;
  for (const MountOperation& operation : JournalMountService::operations()) {
    EXPECT_TRUE(table.emplace(operation.name, textsOf(operation.required)).second)
        << "in the table twice: " << operation.name;
    EXPECT_EQ(JournalMountService::find(operation.name), &operation);
  }
  EXPECT_EQ(table, documented);
}

// A drive with the file "/a" holding the stream "s", and the folder "/folder".
struct Served {
  Served() {
    drive.add("/folder", "directory");
    drive.add("/a", "file", 3).xattrs = Json({{"s", encodeBase64(Bytes{'x', 'y', 'z'})}}).dump();
  }
  testing::LoggingDrive drive;
  JournalMountService service{drive};
};

// `name` with every field set to a value the fixture serves.
MountRequest complete(const std::string& name) {
  MountRequest request(name);
  request.path = name == "list" ? "/folder" : name == "create" || name == "mkdir" ? "/new" : "/a";
  request.destination = "/b";
  request.inode = "i/a";
  request.offset = 0;
  request.length = 1;
  request.bytes = Bytes{1};
  request.modified = 1.5;
  request.stream = "s";
  return request;
}

MountRequest without(MountRequest request, MountField field) {
  switch (field) {
    case MountField::path:
      request.path.reset();
      break;
    case MountField::destination:
      request.destination.reset();
      break;
    case MountField::inode:
      request.inode.reset();
      break;
    case MountField::file:
      request.inode.reset();
      request.path.reset();
      break;
    case MountField::offset:
      request.offset.reset();
      break;
    case MountField::length:
      request.length.reset();
      break;
    case MountField::bytes:
      request.bytes.reset();
      break;
    case MountField::modified:
      request.modified.reset();
      break;
    case MountField::stream:
      request.stream.reset();
      break;
  }
  return request;
}

TEST(MountOperationTest, EachRequiredFieldIsRequiredAndTheyAreEnough) {
  for (const MountOperation& operation : JournalMountService::operations()) {
    const std::string name(operation.name);
    SCOPED_TRACE(name);
    EXPECT_FALSE(Served().service.perform(complete(name)).status);
    for (const auto& [field, text] : kFieldTexts) {
      if (!operation.required.contains(field)) continue;
      EXPECT_EQ(Served().service.perform(without(complete(name), field)).status, 400)
          << "served without " << text;
    }
  }
}

}  // namespace
}  // namespace kessa
