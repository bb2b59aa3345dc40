/*
 * Answers file-name searches through a SPARQL connection that the constructor opens and tests
 * before it sets up change notices. Each find() folds the query, binds it to a fresh statement and
 * turns the cursor's rows into paths with nanosecond times. Change events add to an eventfd
 * counter that refresh() empties, so the descriptor turns readable again at the next event.
 * Failures to connect or query end in unavailable(), which frees the GLib error and throws.
 */
#include "VarnexKessa/search/TrackerIndex.h"

#include <libtracker-sparql/tracker-sparql.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "KessaCore/records/KessaFailure.h"
#include "VarnexKessa/search/NameFold.h"

namespace varnex {

namespace {

// Files by folded name, newest first. "~q" is bound; the limit is ours, written as digits.
constexpr const char* kQuery =
    "SELECT DISTINCT ?url ?modified WHERE { "
    "?file a nfo:FileDataObject ; nie:url ?url ; nfo:fileName ?name ; "
    "nfo:fileLastModified ?modified . "
    "FILTER(CONTAINS(tracker:case-fold(tracker:unaccent(?name)), ~q)) } "
    "ORDER BY DESC(?modified) ?url LIMIT ";

// Takes over the error: its message is copied before it is freed, and a null error gives "unknown
// failure".
[[noreturn]] void unavailable(GError* error, const char* what) {
  std::string message = std::string(what) + ": " + (error ? error->message : "unknown failure");
  g_clear_error(&error);
  throw kessa::KessaFailure(503, message);
}

}  // namespace

struct TrackerIndex::Connection {
  GDBusConnection* bus = nullptr;
  TrackerSparqlConnection* sparql = nullptr;
  TrackerNotifier* notifier = nullptr;
  gulong events = 0;
  int changes = -1;

  // Runs also when the TrackerIndex constructor throws halfway, so each member may still be unset.
  // The handler is disconnected first because it writes through a pointer to changes, which is
  // closed last.
  ~Connection() {
    if (notifier) {
      if (events) g_signal_handler_disconnect(notifier, events);
      g_object_unref(notifier);
    }
    if (sparql) g_object_unref(sparql);
    if (bus) g_object_unref(bus);
    if (changes >= 0) ::close(changes);
  }
};

TrackerIndex::TrackerIndex(std::optional<std::string> busAddress)
    : connection_(std::make_unique<Connection>()) {
  GError* error = nullptr;
  if (busAddress) {
    connection_->bus = g_dbus_connection_new_for_address_sync(
        busAddress->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_->bus) unavailable(error, "Could not reach the desktop's search index");
  }
  connection_->sparql =
      tracker_sparql_connection_bus_new(kService, nullptr, connection_->bus, &error);
  if (!connection_->sparql) unavailable(error, "Could not reach the desktop's search index");
  // A first question proves the miner answers (the bus may know the name and no one serve it).
  find("", 0);
  // Non-blocking, so that refresh() returns at once when no notice is pending.
  connection_->changes = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (connection_->changes < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  connection_->notifier = tracker_sparql_connection_create_notifier(connection_->sparql);
  // Without a notifier the descriptor stays valid but never turns readable; searches work all the
  // same.
  if (connection_->notifier) {
    connection_->events = g_signal_connect(
        connection_->notifier, "events",
        G_CALLBACK(+[](TrackerNotifier*, const gchar*, const gchar*, GPtrArray*, gpointer data) {
          const std::uint64_t one = 1;
          // A full counter already says "changed"; nothing else to do on failure.
          (void)!::write(*static_cast<int*>(data), &one, sizeof one);
        }),
        &connection_->changes);
  }
}

TrackerIndex::~TrackerIndex() = default;

int TrackerIndex::changeDescriptor() const { return connection_->changes; }

void TrackerIndex::refresh() {
  // One read returns the whole count and sets it to zero, so five notices are cleared together;
  // with none pending the read fails, which is ignored.
  std::uint64_t count = 0;
  (void)!::read(connection_->changes, &count, sizeof count);
}

std::vector<IndexedFile> TrackerIndex::find(std::string_view query, std::size_t limit) {
  std::vector<IndexedFile> found;
  const std::string folded = NameFold::of(query);
  // A limit of 0 marks the constructor's probe: it runs with LIMIT 1, and a row it gets is not
  // kept. For other limits a query that folds to nothing, such as one made only of combining
  // marks, returns no files without asking the service.
  const bool probe = limit == 0;
  if (folded.empty() && !probe) return found;
  GError* error = nullptr;
  const std::string text = std::string(kQuery) + std::to_string(probe ? 1 : limit);
  TrackerSparqlStatement* statement =
      tracker_sparql_connection_query_statement(connection_->sparql, text.c_str(), nullptr, &error);
  if (!statement) unavailable(error, "The desktop's search index refused the query");
  tracker_sparql_statement_bind_string(statement, "q", folded.c_str());
  TrackerSparqlCursor* cursor = tracker_sparql_statement_execute(statement, nullptr, &error);
  g_object_unref(statement);
  if (!cursor) unavailable(error, "The desktop's search index did not answer");
  while (tracker_sparql_cursor_next(cursor, nullptr, &error)) {
    if (probe) continue;
    const gchar* url = tracker_sparql_cursor_get_string(cursor, 0, nullptr);
    GDateTime* modified = tracker_sparql_cursor_get_datetime(cursor, 1);
    // Null for a URL that is not a valid file URI; such a row is skipped, as is one without a
    // time.
    gchar* path = url ? g_filename_from_uri(url, nullptr, nullptr) : nullptr;
    if (path && modified) {
      // Seconds and microseconds become one count of nanoseconds: 2 s and 5 µs give 2,000,005,000.
      const std::int64_t nanoseconds =
          static_cast<std::int64_t>(g_date_time_to_unix(modified)) * 1'000'000'000 +
          static_cast<std::int64_t>(g_date_time_get_microsecond(modified)) * 1000;
      found.push_back({path, nanoseconds});
    }
    g_free(path);
    if (modified) g_date_time_unref(modified);
  }
  g_object_unref(cursor);
  // The loop stops both after the last row and on a failure, and only the error tells them apart.
  // The cursor is released first because this call throws; the rows read so far are lost with it.
  if (error) unavailable(error, "The desktop's search index did not answer");
  return found;
}

}  // namespace varnex
