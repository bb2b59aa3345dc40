// The pieces every settings page is made of, so that the pages share one layout: the group
// header (Inter 12 medium, muted, 6 px above), the row (title in Inter 13 medium and an optional
// muted detail that wraps, flexible space of at least 8 px, then the caller's control), the note
// (muted Inter 12) and the divider (a line across the page). Main thread only; each returns a
// new widget without a parent.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace varnex {

struct SettingsLayout {
  static QWidget* groupHeader(const QString& title);
  // `action` may be null (no trailing control); `detail` empty shows only the title.
  static QWidget* row(const QString& title, const QString& detail, QWidget* action);
  // A row whose texts change later: its detail line is made even when empty (then hidden).
  struct Row {
    QWidget* widget;
    QLabel* title;
    QLabel* detail;
  };
  static Row changingRow(const QString& title, const QString& detail, QWidget* action);
  static QLabel* note(const QString& text);
  static QWidget* divider();
  // Empties `layout`: its widgets are hidden at once and deleted once control returns to the
  // event loop (one of them may be the sender of the signal being handled).
  static void clear(QLayout* layout);
};

}  // namespace varnex
