/*
 * Pins down the saved commands of the journal: which are valid, how they are written and read, and
 * when two are equal. validate() is run against a table of limits with the exact status and
 * message of each. storedForm() and fromStoredForm() are checked as a pair, byte for byte, because
 * saved commands must read back as they were written. toJson() gives the same content in another
 * key order. The last tests cover the save date stamped by saved(), the versions a command refers
 * to, with the earlier operations it depends on, and equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KessaCore/journal/JournalCommand.h"
#include "KessaCore/records/KessaFailure.h"

namespace kessa {
namespace {

using C = JournalCommand;

// A version comes in two kinds, one with a text from the service as here and one that names the
// result of another operation by its UUID, as made from kFirst and kSecond below.
const JournalVersion kAbc = JournalVersion::remote("abc");
// The parse result is dereferenced at once, so the literal must be a valid UUID.
const Uuid kFirst = *Uuid::parse("0F0E0D0C-0B0A-4908-8706-050403020100");
const Uuid kSecond = *Uuid::parse("A1B2C3D4-E5F6-4A0B-9C1D-2E3F40516273");
constexpr std::int64_t kTerabytes16 = std::int64_t{1} << 44;

// An absolute path of exactly `bytes` bytes, in components of at most 255 bytes.
std::string pathOfBytes(std::size_t bytes) {
  // A full round adds a slash and 255 letters, 256 bytes in all, so 4096 bytes are sixteen such
  // components. The first round finds the slash already there. The loop runs only while the path
  // is too short, so the subtraction cannot wrap after a slash was added.
  std::string path = "/";
  while (path.size() < bytes) {
    if (path.back() != '/') path += '/';
    path += std::string(std::min<std::size_t>(255, bytes - path.size()), 'a');
  }
  return path;
}

std::string repeat(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

C deleteOf(std::string path) { return C::Delete{std::move(path), kAbc}; }
C writeAt(std::int64_t offset) { return C::Write{"/a.txt", kAbc, offset, std::nullopt}; }
// For 131072 bytes the value has 131064 letters. The size must be at least 8, or the subtraction
// would wrap round.
C metadataWithXattrJson(std::size_t bytes) {
  // {"k":"vvv…"} is 8 bytes plus the value.
  return C::Metadata{"/a", kAbc, std::nullopt,
                     std::map<std::string, std::string>{{"k", std::string(bytes - 8, 'v')}}};
}

TEST(JournalCommandTest, ValidationFollowsEveryBoundWithItsStatusAndMessage) {
  // One text serves for a bad path and for a payload over the limit, so these cases cannot tell
  // the two reasons apart by message.
  constexpr const char* kPathOrSize = "Invalid journal path or write size.";
  constexpr const char* kRange = "Invalid journal write range.";
  constexpr const char* kOnlyWrite = "Only a write may contain file bytes.";
  constexpr const char* kDestination = "Invalid rename destination.";
  constexpr const char* kSize = "Invalid journal file size.";
  constexpr const char* kSaveDate = "Invalid save date.";
  constexpr const char* kClone = "A recovery copy requires an immutable source identity.";
  constexpr const char* kMode = "Invalid file permissions.";
  // The one limit here that answers with kTooLarge; the other refusals use kInvalidInput.
  constexpr const char* kXattrs = "Extended attributes are too large.";
  // Both kinds of date share one range, from -11644473600 (the start of 1601, included) to
  // 253402300800 (the start of the year 10000, excluded). Only the messages differ: this one is
  // for the date a SetModified sets, the other for the save date carried by a create, write or
  // truncate.
  constexpr const char* kDate = "Invalid modification date.";
  // NaN compares false with every number, so a check that only asks "too early or too late?" would
  // let it through. It needs cases of its own.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();

  // The payload is a number of bytes, cut from one shared buffer in the loop. Where a command
  // breaks two rules, the expected message shows which is checked first: bytes on a delete with a
  // bad path report the path, and so does a rename whose two paths are both bad.
  struct Case {
    const char* name;
    C command;
    std::size_t payload;
    std::optional<KessaFailure::Status> status;  // none: passes
    const char* message;
  };
  using enum KessaFailure::Status;
  // The root may have its metadata and date changed but cannot be written, created, deleted or
  // renamed. Name limits count bytes, not characters: 85 characters of three bytes make 255 and
  // pass, 86 make 258 and fail. A write is judged by its end: at offset 2^44 nothing may follow,
  // while one byte at 2^44 - 1 ends exactly on the limit. Literals are split after a hex escape
  // because the "b" would otherwise be read as another hex digit, and the zero byte needs an
  // explicit length to get into the string.
  const Case cases[] = {
      {"root write", C::Write{"/", kAbc, 0, std::nullopt}, 0, kInvalidInput, kPathOrSize},
      {"root create", C::Create{"/", true, std::nullopt}, 0, kInvalidInput, kPathOrSize},
      {"root delete", deleteOf("/"), 0, kInvalidInput, kPathOrSize},
      {"root rename", C::Rename{"/", kAbc, "/b", std::nullopt}, 0, kInvalidInput, kPathOrSize},
      {"root metadata", C::Metadata{"/", kAbc, 0755, std::nullopt}, 0, std::nullopt, nullptr},
      {"root date", C::SetModified{"/", kAbc, 5}, 0, std::nullopt, nullptr},
      {"empty path", deleteOf(""), 0, kInvalidInput, kPathOrSize},
      {"empty path metadata", C::Metadata{"", kAbc, 1, std::nullopt}, 0, kInvalidInput,
       kPathOrSize},
      {"relative path", deleteOf("a/b"), 0, kInvalidInput, kPathOrSize},
      {"double slash", deleteOf("/a//b"), 0, kInvalidInput, kPathOrSize},
      {"trailing slash", deleteOf("/a/"), 0, kInvalidInput, kPathOrSize},
      {"dot component", deleteOf("/a/./b"), 0, kInvalidInput, kPathOrSize},
      {"dot-dot component", deleteOf("/a/../b"), 0, kInvalidInput, kPathOrSize},
      {"dot-dot last", deleteOf("/a/.."), 0, kInvalidInput, kPathOrSize},
      {"hidden name", deleteOf("/a/.b"), 0, std::nullopt, nullptr},
      {"dots in a name", deleteOf("/a/..b"), 0, std::nullopt, nullptr},
      {"path of 4096 bytes", deleteOf(pathOfBytes(4096)), 0, std::nullopt, nullptr},
      {"path of 4097 bytes", deleteOf(pathOfBytes(4097)), 0, kInvalidInput, kPathOrSize},
      {"component of 255 bytes", deleteOf("/" + std::string(255, 'x')), 0, std::nullopt, nullptr},
      {"component of 256 bytes", deleteOf("/" + std::string(256, 'x')), 0, kInvalidInput,
       kPathOrSize},
      {"85 three-byte characters", deleteOf("/" + repeat("\u20ac", 85)), 0, std::nullopt, nullptr},
      {"86 three-byte characters", deleteOf("/" + repeat("\u20ac", 86)), 0, kInvalidInput,
       kPathOrSize},
      {"unit separator",
       deleteOf("/a\x1f"
                "b"),
       0, kInvalidInput, kPathOrSize},
      {"zero byte", deleteOf(std::string("/a\0b", 4)), 0, kInvalidInput, kPathOrSize},
      {"delete character",
       deleteOf("/a\x7f"
                "b"),
       0, std::nullopt, nullptr},
      {"ill-formed UTF-8", deleteOf("/a\xff"), 0, kInvalidInput, kPathOrSize},
      {"payload of 8 MiB", writeAt(0), 8388608, std::nullopt, nullptr},
      {"payload past 8 MiB", writeAt(0), 8388609, kInvalidInput, kPathOrSize},
      {"bad path and payload", C::Write{"a", kAbc, 0, std::nullopt}, 8388609, kInvalidInput,
       kPathOrSize},
      {"empty write at 2^44", writeAt(kTerabytes16), 0, std::nullopt, nullptr},
      {"byte at 2^44", writeAt(kTerabytes16), 1, kInvalidInput, kRange},
      {"byte ending at 2^44", writeAt(kTerabytes16 - 1), 1, std::nullopt, nullptr},
      {"negative offset", writeAt(-1), 0, kInvalidInput, kRange},
      {"bytes on a delete", deleteOf("/a"), 1, kInvalidInput, kOnlyWrite},
      {"bytes on a bad path", deleteOf("/a/"), 1, kInvalidInput, kPathOrSize},
      {"bad rename path first", C::Rename{"/a/", kAbc, "/b/", std::nullopt}, 0, kInvalidInput,
       kPathOrSize},
      {"bad rename destination", C::Rename{"/a", kAbc, "/b/./c", std::nullopt}, 0, kInvalidInput,
       kDestination},
      {"rename onto the root", C::Rename{"/a", kAbc, "/", std::nullopt}, 0, kInvalidInput,
       kDestination},
      {"truncate to 2^44", C::Truncate{"/a", kAbc, kTerabytes16, std::nullopt}, 0, std::nullopt,
       nullptr},
      {"truncate past 2^44", C::Truncate{"/a", kAbc, kTerabytes16 + 1, std::nullopt}, 0,
       kInvalidInput, kSize},
      {"negative truncate", C::Truncate{"/a", kAbc, -1, std::nullopt}, 0, kInvalidInput, kSize},
      {"earliest save date", C::Create{"/a", false, -11644473600.0}, 0, std::nullopt, nullptr},
      {"before the earliest", C::Create{"/a", false, -11644473600.001}, 0, kInvalidInput,
       kSaveDate},
      {"latest save date", C::Write{"/a", kAbc, 0, 253402300799.999}, 0, std::nullopt, nullptr},
      {"year 10000", C::Write{"/a", kAbc, 0, 253402300800.0}, 0, kInvalidInput, kSaveDate},
      {"NaN save date", C::Truncate{"/a", kAbc, 0, nan}, 0, kInvalidInput, kSaveDate},
      {"infinite save date", C::Create{"/a", true, -infinity}, 0, kInvalidInput, kSaveDate},
      {"no save date", C::Create{"/a", true, std::nullopt}, 0, std::nullopt, nullptr},
      {"clone", C::Clone{"/copy", "inode-1", "v1"}, 0, std::nullopt, nullptr},
      {"clone without version", C::Clone{"/copy", "inode-1", ""}, 0, kInvalidInput, kClone},
      {"clone without source", C::Clone{"/copy", "", "v1"}, 0, kInvalidInput, kClone},
      {"mode 511", C::Metadata{"/a", kAbc, 511, std::nullopt}, 0, std::nullopt, nullptr},
      {"mode 512", C::Metadata{"/a", kAbc, 512, std::nullopt}, 0, kInvalidInput, kMode},
      {"mode -1", C::Metadata{"/a", kAbc, -1, std::nullopt}, 0, kInvalidInput, kMode},
      {"xattrs of 131072 bytes", metadataWithXattrJson(131072), 0, std::nullopt, nullptr},
      {"xattrs of 131073 bytes", metadataWithXattrJson(131073), 0, kTooLarge, kXattrs},
      {"earliest date", C::SetModified{"/a", kAbc, -11644473600.0}, 0, std::nullopt, nullptr},
      {"latest date", C::SetModified{"/a", kAbc, 253402300799.999}, 0, std::nullopt, nullptr},
      {"date in year 10000", C::SetModified{"/a", kAbc, 253402300800.0}, 0, kInvalidInput, kDate},
      {"date before 1601", C::SetModified{"/a", kAbc, -11644473600.001}, 0, kInvalidInput, kDate},
      {"NaN date", C::SetModified{"/a", kAbc, nan}, 0, kInvalidInput, kDate},
      {"infinite date", C::SetModified{"/a", kAbc, infinity}, 0, kInvalidInput, kDate},
      {"restore", C::Restore{"/a", kAbc, "v0"}, 0, std::nullopt, nullptr},
  };
  // One byte more than 8 MiB, the largest payload a case asks for. Each case takes a prefix, which
  // must not be longer than this buffer.
  const Bytes payload(8388609, 0x5a);
  for (const Case& c : cases) {
    const ByteView bytes = ByteView(payload).first(c.payload);
    if (!c.status) {
      EXPECT_NO_THROW(c.command.validate(bytes)) << c.name;
      // A case without a status ends here, since it has no failure to compare.
      continue;
    }
    try {
      c.command.validate(bytes);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.name << " passed";
    } catch (const KessaFailure& failure) {
      EXPECT_EQ(failure.status(), *c.status) << c.name;
      EXPECT_EQ(failure.message(), c.message) << c.name;
      // The refusal is made locally: it must not look like an answer from the service, nor suggest
      // that trying again later would help.
      EXPECT_FALSE(failure.remote()) << c.name;
      EXPECT_FALSE(failure.retryAfter()) << c.name;
    }
  }
}

TEST(JournalCommandTest, ValidationPassesOnTheWritersFailureForUnwritableAttributes) {
  // The byte 0xff never occurs in UTF-8, so the attributes cannot be written as JSON. The writer's
  // EncodingError must arrive as it is and not be turned into a KessaFailure about size.
  const C command =
      C::Metadata{"/a", kAbc, std::nullopt, std::map<std::string, std::string>{{"k", "\xff"}}};
  EXPECT_THROW(command.validate({}), EncodingError);
}

TEST(JournalCommandTest, TheWorkedExampleIsStoredAsTheseBytes) {
  // In the stored form the keys are sorted, not in field order, and each slash is escaped, so
  // "/a.txt" becomes "\/a.txt".
  const C write = C::Write{"/a.txt", kAbc, 0, 2.5};
  EXPECT_EQ(
      textOf(write.storedForm()),
      R"({"write":{"expected":{"remote":{"_0":"abc"}},"modified":2.5,"offset":0,"path":"\/a.txt"}})");
  // The rename replaces nothing, and the absent optional is left out instead of being written as
  // null.
  const C rename = C::Rename{"/a", JournalVersion::result(kFirst), "/b", std::nullopt};
  EXPECT_EQ(
      textOf(rename.storedForm()),
      R"({"rename":{"destination":"\/b","expected":{"result":{"_0":"0F0E0D0C-0B0A-4908-8706-050403020100"}},"path":"\/a"}})");
}

TEST(JournalCommandTest, EveryKindReadsAndWritesBackByteForByte) {
  struct Case {
    C command;
    const char* stored;
  };
  // The texts fix the details a change of writer could upset. The octal mode 0644 is stored as
  // decimal 420, a whole date keeps its ".0" while offsets stay integers, attribute names come out
  // sorted, and "é" stays as it is while quotes are escaped.
  const Case cases[] = {
      {C::Create{"/d", true, 1700000000.0},
       R"({"create":{"directory":true,"modified":1700000000.0,"path":"\/d"}})"},
      {C::Clone{"/copy of a", "inode-7", "v/3"},
       R"({"clone":{"path":"\/copy of a","sourceInode":"inode-7","version":"v\/3"}})"},
      {C::Write{"/a.txt", JournalVersion::result(kSecond), 4096, std::nullopt},
       R"({"write":{"expected":{"result":{"_0":"A1B2C3D4-E5F6-4A0B-9C1D-2E3F40516273"}},"offset":4096,"path":"\/a.txt"}})"},
      {C::Truncate{"/a.txt", JournalVersion::remote(""), 0, -0.5},
       R"({"truncate":{"expected":{"remote":{"_0":""}},"length":0,"modified":-0.5,"path":"\/a.txt"}})"},
      {C::Rename{"/a", kAbc, "/b", JournalVersion::result(kFirst)},
       R"({"rename":{"destination":"\/b","expected":{"remote":{"_0":"abc"}},"path":"\/a","replacing":{"result":{"_0":"0F0E0D0C-0B0A-4908-8706-050403020100"}}}})"},
      {C::Delete{"/caf\u00e9 \"x\"", kAbc},
       "{\"delete\":{\"expected\":{\"remote\":{\"_0\":\"abc\"}},\"path\":\"\\/caf\u00e9 "
       "\\\"x\\\"\"}}"},
      {C::Metadata{"/a", kAbc, 0644,
                   std::map<std::string, std::string>{{"user.b", "2"}, {"com.x/y", "1"}}},
       R"({"metadata":{"expected":{"remote":{"_0":"abc"}},"mode":420,"path":"\/a","xattrs":{"com.x\/y":"1","user.b":"2"}}})"},
      {C::SetModified{"/", kAbc, 12.125},
       R"({"setModified":{"expected":{"remote":{"_0":"abc"}},"path":"\/","value":12.125}})"},
      {C::Restore{"/a", kAbc, "v0"},
       R"({"restore":{"expected":{"remote":{"_0":"abc"}},"path":"\/a","version":"v0"}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textOf(c.command.storedForm()), c.stored);
    // Reading starts from the literal text and not from the output just made, so an error shared
    // by writer and reader cannot cancel itself out.
    const C decoded = C::fromStoredForm(bytesOf(c.stored));
    EXPECT_EQ(decoded, c.command) << c.stored;
    // Writing the decoded command once more shows that nothing was lost which equality might
    // overlook.
    EXPECT_EQ(textOf(decoded.storedForm()), c.stored);
  }
}

TEST(JournalCommandTest, EmbeddedFormKeepsFieldOrder) {
  const C write = C::Write{"/a.txt", kAbc, 0, 2.5};
  // The same command as in the worked example, but in field order: path, expected, offset,
  // modified. Stored, it reads expected, modified, offset, path.
  EXPECT_EQ(
      JsonWriter::write(write.toJson()),
      R"({"write":{"path":"\/a.txt","expected":{"remote":{"_0":"abc"}},"offset":0,"modified":2.5}})");
}

TEST(JournalCommandTest, ReadingNeedsExactlyOneKnownCase) {
  const std::string kOne = "Invalid number of keys found, expected one.";
  // No case at all, two known cases, and one unknown name. The last counts as none, so it gets the
  // same message.
  const char* notOne[] = {
      "{}",
      R"({"write":{"path":"\/a","expected":{"remote":{"_0":"x"}},"offset":0},"delete":{"path":"\/a","expected":{"remote":{"_0":"x"}}}})",
      R"({"unknown":{"path":"\/a"}})",
  };
  for (const char* text : notOne) {
    try {
      C::fromStoredForm(bytesOf(text));
      ADD_FAILURE() << text;
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.what(), kOne) << text;
    }
  }
  // A member that names no case is not counted.
  const C read = C::fromStoredForm(bytesOf(
      R"({"note":1,"write":{"path":"\/a","expected":{"remote":{"_0":"x"}},"offset":3,"extra":[]}})"));
  // The unknown "extra" inside the write is passed over too, and the missing "modified" reads as
  // no date.
  EXPECT_EQ(read, C(C::Write{"/a", JournalVersion::remote("x"), 3, std::nullopt}));

  // A version is read the same way.
  try {
    // The delete itself is well formed; it is the version inside it that names two cases.
    C::fromStoredForm(bytesOf(
        R"({"delete":{"path":"\/a","expected":{"remote":{"_0":"x"},"result":{"_0":"y"}}}})"));
    ADD_FAILURE();
  } catch (const DecodingError& error) {
    // Only the end is compared, which leaves room for text in front of the message when the error
    // lies in a nested value.
    EXPECT_TRUE(std::string_view(error.what()).ends_with(kOne)) << error.what();
  }
}

TEST(JournalCommandTest, ReadingRefusesMissingAndMistypedFields) {
  // Text that is no JSON, a wrong outer type, a missing field and a mistyped one all give the same
  // DecodingError. Nothing is converted: "0" and 0.5 are no offsets, 1 is no boolean, and null
  // does not stand in for a required path.
  const char* malformed[] = {
      "[]",
      "not json",
      R"({"write":[]})",
      R"({"write":{"expected":{"remote":{"_0":"x"}},"offset":0}})",
      R"({"write":{"path":"\/a","offset":0}})",
      R"({"write":{"path":"\/a","expected":{"remote":{"_0":"x"}},"offset":"0"}})",
      R"({"write":{"path":"\/a","expected":{"remote":{"_0":"x"}},"offset":0.5}})",
      R"({"write":{"path":"\/a","expected":{"remote":{"_0":"x"}},"offset":0,"modified":"2"}})",
      R"({"write":{"path":"\/a","expected":{"remote":{"_0":7}},"offset":0}})",
      R"({"write":{"path":"\/a","expected":{"remote":{}},"offset":0}})",
      R"({"write":{"path":"\/a","expected":{"result":{"_0":"not-a-uuid"}},"offset":0}})",
      R"({"create":{"path":"\/a","directory":1}})",
      R"({"create":{"path":null,"directory":true}})",
      R"({"metadata":{"path":"\/a","expected":{"remote":{"_0":"x"}},"xattrs":{"k":1}}})",
      R"({"setModified":{"path":"\/a","expected":{"remote":{"_0":"x"}}}})",
  };
  for (const char* text : malformed) {
    EXPECT_THROW(C::fromStoredForm(bytesOf(text)), DecodingError) << text;
  }
}

TEST(JournalCommandTest, AbsentOptionalsStayAbsent) {
  // The null "mode" and the missing "xattrs" must read alike, as no value.
  const C read = C::fromStoredForm(
      bytesOf(R"({"metadata":{"path":"\/a","expected":{"remote":{"_0":"x"}},"mode":null}})"));
  const auto* metadata = read.as<C::Metadata>();
  // as() gives a null pointer for another kind, so the test stops here before the fields are read.
  ASSERT_NE(metadata, nullptr);
  EXPECT_FALSE(metadata->mode);
  EXPECT_FALSE(metadata->xattrs);
  // The null that was read is not written back: an absent value has one stored form, whichever way
  // it came in.
  EXPECT_EQ(textOf(read.storedForm()),
            R"({"metadata":{"expected":{"remote":{"_0":"x"}},"path":"\/a"}})");
}

TEST(JournalCommandTest, AResultVersionReadsEitherLetterCase) {
  // The lower-case text is the UUID of kSecond. It reads as the same version but is written back
  // in upper case, so here the stored bytes differ from those read.
  const C read = C::fromStoredForm(bytesOf(
      R"({"delete":{"path":"\/a","expected":{"result":{"_0":"a1b2c3d4-e5f6-4a0b-9c1d-2e3f40516273"}}}})"));
  EXPECT_EQ(read, C(C::Delete{"/a", JournalVersion::result(kSecond)}));
  EXPECT_EQ(
      textOf(read.storedForm()),
      R"({"delete":{"expected":{"result":{"_0":"A1B2C3D4-E5F6-4A0B-9C1D-2E3F40516273"}},"path":"\/a"}})");
}

TEST(JournalCommandTest, SavedStampsOnlyTheKindsThatCarryASaveDate) {
  // saved() returns the stamped command, and a date is added where there was none.
  const C create = C(C::Create{"/a", false, std::nullopt}).saved(7.5);
  EXPECT_EQ(create.as<C::Create>()->modified, 7.5);
  // A date already there is replaced, 1.0 by 9.0.
  const C write = C(C::Write{"/a", kAbc, 0, 1.0}).saved(9.0);
  EXPECT_EQ(write.as<C::Write>()->modified, 9.0);
  const C truncate = C(C::Truncate{"/a", kAbc, 3, std::nullopt}).saved(2.0);
  EXPECT_EQ(truncate.as<C::Truncate>()->modified, 2.0);
  const C remove = deleteOf("/a");
  // A delete has no save date, so it comes back equal to what it was.
  EXPECT_EQ(remove.saved(5.0), remove);
  const C date = C::SetModified{"/a", kAbc, 1.0};
  // The value of a SetModified is the change itself and not the time of saving, so stamping must
  // not touch it.
  EXPECT_EQ(date.saved(5.0).as<C::SetModified>()->value, 1.0);
}

TEST(JournalCommandTest, VersionsAndDependenciesInOrder) {
  const C both =
      C::Rename{"/a", JournalVersion::result(kFirst), "/b", JournalVersion::result(kSecond)};
  // The order counts: first the version the source is expected to have, then that of the file
  // being replaced.
  EXPECT_EQ(both.dependencies(), (std::vector<Uuid>{kFirst, kSecond}));
  EXPECT_EQ(both.versions().size(), 2u);
  // Both versions are listed, but only the one that is another operation's result is a dependency;
  // a remote version waits for nothing in the journal.
  const C replacingRemote = C::Rename{"/a", JournalVersion::result(kFirst), "/b", kAbc};
  EXPECT_EQ(replacingRemote.versions(),
            (std::vector<JournalVersion>{JournalVersion::result(kFirst), kAbc}));
  EXPECT_EQ(replacingRemote.dependencies(), std::vector<Uuid>{kFirst});
  const C alone = C::Rename{"/a", kAbc, "/b", std::nullopt};
  EXPECT_EQ(alone.versions(), std::vector<JournalVersion>{kAbc});
  EXPECT_TRUE(alone.dependencies().empty());
  // A clone names its source by inode and version text, and a create expects nothing to be there,
  // so neither has a JournalVersion to list.
  EXPECT_TRUE(C(C::Clone{"/a", "i", "v"}).versions().empty());
  EXPECT_TRUE(C(C::Create{"/a", false, std::nullopt}).versions().empty());
  EXPECT_EQ(C(C::Write{"/w", JournalVersion::result(kSecond), 0, std::nullopt}).dependencies(),
            std::vector<Uuid>{kSecond});
  EXPECT_EQ(C(C::Restore{"/r", kAbc, "v"}).path(), "/r");
}

TEST(JournalCommandTest, EqualityIsCanonicalAndNumeric) {
  // "é" composed and decomposed are one text.
  EXPECT_EQ(deleteOf("/caf\u00e9"), deleteOf("/cafe\u0301"));
  // The text of a remote version is compared in the same canonical way as a path.
  EXPECT_EQ(C(C::Delete{"/a", JournalVersion::remote("v\u00e9")}),
            C(C::Delete{"/a", JournalVersion::remote("ve\u0301")}));
  // Canonical equality joins different encodings of one character, not upper and lower case.
  EXPECT_NE(deleteOf("/Cafe"), deleteOf("/cafe"));
  // The path and the expected version agree; the kind alone makes them different.
  EXPECT_NE(deleteOf("/a"), C(C::Restore{"/a", kAbc, ""}));
  EXPECT_NE(C(C::Delete{"/a", kAbc}), C(C::Delete{"/a", JournalVersion::result(kFirst)}));
  // Replacing nothing differs from replacing a known version, even with everything else the same.
  EXPECT_NE(C(C::Rename{"/a", kAbc, "/b", std::nullopt}), C(C::Rename{"/a", kAbc, "/b", kAbc}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const C undated = C::SetModified{"/a", kAbc, nan};
  // Numbers compare as numbers, and NaN equals nothing, so such a command is not even equal to
  // itself. Code that looks for a command by equality would not find this one.
  EXPECT_NE(undated, undated);
  // By the same rule the two zeros are equal although their bits differ.
  EXPECT_EQ(C(C::Write{"/a", kAbc, 0, 0.0}), C(C::Write{"/a", kAbc, 0, -0.0}));
  using Xattrs = std::map<std::string, std::string>;
  // Attribute names also match across composed and decomposed forms, although a plain std::map
  // comparison would see two different keys.
  EXPECT_EQ(C(C::Metadata{"/a", kAbc, std::nullopt, Xattrs{{"n\u00e9", "x"}}}),
            C(C::Metadata{"/a", kAbc, std::nullopt, Xattrs{{"ne\u0301", "x"}}}));
  EXPECT_NE(C(C::Metadata{"/a", kAbc, std::nullopt, Xattrs{{"n", "x"}}}),
            C(C::Metadata{"/a", kAbc, std::nullopt, Xattrs{{"n", "y"}}}));
  // An empty set of attributes is a value of its own and must not be mistaken for no attributes
  // given.
  EXPECT_NE(C(C::Metadata{"/a", kAbc, std::nullopt, Xattrs{}}),
            C(C::Metadata{"/a", kAbc, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace kessa
