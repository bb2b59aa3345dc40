#include "VarnexKessa/mount/SidebarEntries.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <pugixml.hpp>
#include <system_error>
#include <vector>

#include "platform/FileUrl.h"
#include "platform/Json.h"
#include "platform/PrivateFiles.h"

namespace varnex {
namespace {

namespace fs = std::filesystem;

// One entry the app wrote: which list, for which mount path, the exact text.
struct Entry {
  std::string list;  // "gtk" or "kde"
  std::string path;
  std::string text;
};

// The file's bytes, "" when it does not exist, none when it cannot be read (or is too large).
std::optional<std::string> readList(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (status.type() == fs::file_type::not_found) return std::string();
  if (error || status.type() != fs::file_type::regular) return std::nullopt;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string bytes(SidebarEntries::kMaximumBytes + 1, '\0');
  stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (stream.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(stream.gcount()));
  if (bytes.size() > SidebarEntries::kMaximumBytes) return std::nullopt;
  return bytes;
}

// Replaces the list `file` (at its target when it is a link) with `bytes`, keeping its mode.
void writeList(const fs::path& file, const std::string& bytes) {
  std::error_code error;
  fs::path target = fs::is_symlink(file, error) ? fs::weakly_canonical(file) : file;
  mode_t mode = 0600;
  struct stat facts {};
  if (::stat(target.c_str(), &facts) == 0) mode = facts.st_mode & 07777;
  if (!fs::exists(target.parent_path())) {
    fs::create_directories(target.parent_path());
    fs::permissions(target.parent_path(), fs::perms::owner_all);
  }
  // Atomic, not flushed: after a crash the list is the old one or the new, and the record (flushed
  // first) still names every line the app may have added.
  kessa::PrivateFiles().replace(target, kessa::bytesOf(bytes),
                                kessa::PrivateFiles::Durability::atomic, mode);
}

std::string label(const std::string& name) {
  std::string clean;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) clean.push_back(c);
  }
  return clean;
}

std::string xmlEscaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

// The folder a file:// URI names, with "." and ".." parts removed; none for any other URI.
std::optional<std::string> folderOf(std::string_view uri) {
  const std::optional<fs::path> path = kessa::FileUrl::parse(uri);
  if (!path) return std::nullopt;
  return path->lexically_normal().string();
}

std::string normalFolder(const std::string& path) {
  return *folderOf(SidebarEntries::fileUri(path));
}

// The lines of a bookmarks file, each with its line break when it has one.
std::vector<std::string> linesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(start, next - start));
    start = next;
  }
  return lines;
}

std::string withoutBreak(const std::string& line) {
  return line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
}

std::vector<Entry> readRecord(const fs::path& file) {
  std::vector<Entry> entries;
  try {
    const kessa::Json record = kessa::json::parse(
        kessa::PrivateFiles().read(file, static_cast<std::int64_t>(SidebarEntries::kMaximumBytes),
                                   kessa::PrivateFiles::Check::closed));
    if (kessa::json::required<std::string>(record, "owner") != SidebarEntries::kOwnerKey) {
      return {};
    }
    for (const kessa::Json& entry : record.at("entries")) {
      entries.push_back({kessa::json::required<std::string>(entry, "list"),
                         kessa::json::required<std::string>(entry, "path"),
                         kessa::json::required<std::string>(entry, "text")});
    }
  } catch (const std::exception&) {
    return {};  // none yet, or unreadable: the app owns nothing it can prove
  }
  return entries;
}

void writeRecord(const fs::path& file, const std::vector<Entry>& entries) {
  kessa::Json list = kessa::Json::array();
  for (const Entry& entry : entries) {
    list.push_back({{"list", entry.list}, {"path", entry.path}, {"text", entry.text}});
  }
  kessa::PrivateFiles().writeJson(
      kessa::Json{{"owner", SidebarEntries::kOwnerKey}, {"entries", list}}, file,
      kessa::PrivateFiles::Durability::durable);
}

bool recorded(const std::vector<Entry>& entries, const std::string& list, const std::string& path,
              const std::string& bytes) {
  for (const Entry& entry : entries) {
    if (entry.list == list && entry.path == path && bytes.find(entry.text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The GTK list with a line for `path` added; none when nothing is to be added.
std::optional<std::string> gtkAdded(const std::string& bytes, const std::string& path,
                                    const std::string& line) {
  const std::string folder = normalFolder(path);
  for (const std::string& existing : linesOf(bytes)) {
    const std::string text = withoutBreak(existing);
    const std::optional<std::string> named = folderOf(text.substr(0, text.find(' ')));
    if (named && *named == folder) return std::nullopt;
  }
  std::string next = bytes;
  if (!next.empty() && !next.ends_with('\n')) next.push_back('\n');
  return next + line + "\n";
}

// The places file with a bookmark for `path` added before its closing tag; none when nothing is
// to be added or the file is no XBEL document.
std::optional<std::string> kdeAdded(const std::string& bytes, const std::string& path,
                                    const std::string& bookmark) {
  pugi::xml_document document;
  if (!document.load_buffer(bytes.data(), bytes.size())) return std::nullopt;
  const pugi::xml_node root = document.child("xbel");
  if (!root) return std::nullopt;
  const std::string folder = normalFolder(path);
  for (const pugi::xpath_node& node : document.select_nodes("//bookmark")) {
    const std::optional<std::string> named = folderOf(node.node().attribute("href").value());
    if (named && *named == folder) return std::nullopt;
  }
  const std::size_t close = bytes.rfind("</xbel>");
  if (close == std::string::npos) return std::nullopt;
  return bytes.substr(0, close) + bookmark + bytes.substr(close);
}

// `bytes` without the app's `text`: in the bookmarks file each line that is exactly that line, in
// the places file each copy of that bookmark; nothing else.
std::string without(std::string_view list, const std::string& bytes, const std::string& text) {
  std::string next;
  if (list == "gtk") {
    for (const std::string& line : linesOf(bytes)) {
      if (line != text && line != withoutBreak(text)) next += line;
    }
    return next;
  }
  next = bytes;
  for (std::size_t at; (at = next.find(text)) != std::string::npos;) next.erase(at, text.size());
  return next;
}

}  // namespace

SidebarEntries::SidebarEntries(fs::path gtkBookmarks, fs::path kdePlaces, fs::path supportFolder)
    : gtk_(std::move(gtkBookmarks)),
      kde_(std::move(kdePlaces)),
      record_(supportFolder / kRecordName) {}

std::string SidebarEntries::fileUri(const std::string& path) {
  return kessa::FileUrl::ofItem(path);
}

void SidebarEntries::show(const std::string& path, const std::string& name) const {
  kessa::MutexLock lock(mutex_);
  try {
    std::vector<Entry> entries = readRecord(record_);
    if (const std::optional<std::string> bytes = readList(gtk_);
        bytes && !recorded(entries, "gtk", path, *bytes)) {
      const std::string line = fileUri(path) + " " + label(name);
      if (const std::optional<std::string> next = gtkAdded(*bytes, path, line)) {
        // The record first: a crash between the two leaves a mark of nothing, never a line the
        // app could no longer remove.
        entries.push_back({"gtk", path, line + "\n"});
        writeRecord(record_, entries);
        writeList(gtk_, *next);
      }
    }
    std::error_code error;
    if (fs::exists(kde_, error)) {
      if (const std::optional<std::string> bytes = readList(kde_);
          bytes && !bytes->empty() && !recorded(entries, "kde", path, *bytes)) {
        const std::string bookmark = " <bookmark href=\"" + xmlEscaped(fileUri(path)) +
                                     "\">\n  <title>" + xmlEscaped(label(name)) +
                                     "</title>\n </bookmark>\n";
        if (const std::optional<std::string> next = kdeAdded(*bytes, path, bookmark)) {
          entries.push_back({"kde", path, bookmark});
          writeRecord(record_, entries);
          writeList(kde_, *next);
        }
      }
    }
  } catch (const std::exception&) {
    // A sidebar entry is a convenience: a list that cannot be written stays as it was.
  }
}

void SidebarEntries::hide(const std::string& path) const {
  kessa::MutexLock lock(mutex_);
  try {
    std::vector<Entry> entries = readRecord(record_);
    std::vector<Entry> kept;
    for (const char* list : {"gtk", "kde"}) {
      const fs::path file = std::string(list) == "gtk" ? gtk_ : kde_;
      std::optional<std::string> bytes;
      std::error_code error;
      if (fs::exists(file, error)) bytes = readList(file);
      std::string next = bytes.value_or("");
      for (const Entry& entry : entries) {
        if (entry.list != list) continue;
        if (entry.path != path || !bytes) {
          kept.push_back(entry);
          continue;
        }
        next = without(list, next, entry.text);
      }
      if (bytes && next != *bytes) writeList(file, next);
    }
    if (kept.size() != entries.size()) writeRecord(record_, kept);
  } catch (const std::exception&) {
    // As in show(): nothing more can be done.
  }
}

}  // namespace varnex
