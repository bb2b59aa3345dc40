// The app's own alert: a sheet over the window it concerns (SheetDialog), 420 wide on the panel
// colour, the message in Inter 17 medium, the information under it in Inter 13 muted, and its
// buttons at the trailing edge, the last one primary. Return chooses the default button, Escape
// closes it with none chosen. It stands in for the platform's message box everywhere, so an
// alert looks like the rest of the app in either appearance and cannot fall behind its window.
// Main thread only.
#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

#include "VarnexKessa/shell/SheetDialog.h"

class QLabel;

namespace varnex {

class FlatButton;

class AlertSheet : public SheetDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 420;

  // The alert over `window`'s window (none: a window of its own), with `buttons` in order (at
  // least one) and Return choosing button `defaultButton`; not yet open. Empty information is
  // left out.
  AlertSheet(QWidget* window, const QString& message, const QString& information,
             const std::vector<QString>& buttons, std::size_t defaultButton);

  QString message() const;
  QString information() const;
  void setInformation(const QString& information);
  const std::vector<FlatButton*>& buttons() const { return buttons_; }
  // The button the alert was closed with; none while open or when closed otherwise.
  std::optional<std::size_t> chosen() const { return chosen_; }

  // Opens it and waits, window-modal, for its answer: the button chosen, if any.
  std::optional<std::size_t> ask();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* message_;
  QLabel* information_;
  std::vector<FlatButton*> buttons_;
  std::size_t default_;
  std::optional<std::size_t> chosen_;
};

}  // namespace varnex
