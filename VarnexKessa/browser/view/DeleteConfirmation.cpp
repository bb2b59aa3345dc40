/*
 * Builds the alert that stands before a deletion and ties its answer to the caller's callback,
 * which runs once the sheet has finished and only for the second button.
 */
#include "VarnexKessa/browser/view/DeleteConfirmation.h"

#include "VarnexKessa/browser/BrowserTexts.h"
#include "VarnexKessa/shell/FlatButton.h"

namespace varnex {

DeleteConfirmation::DeleteConfirmation(QWidget& window,
                                       const std::vector<kessa::FileEntry>& entries)
    // "Cancel" is the default: nothing is removed by a key pressed out of habit.
    : AlertSheet(&window, QString::fromStdString(BrowserTexts::deleteQuestion(entries)),
                 QString::fromStdString(BrowserTexts::deleteDetail(entries)), {"Cancel", "Delete"},
                 0) {}

DeleteConfirmation* DeleteConfirmation::ask(QWidget& window,
                                            const std::vector<kessa::FileEntry>& entries,
                                            std::function<void()> confirmed) {
  auto* sheet = new DeleteConfirmation(window, entries);
  connect(sheet, &QDialog::finished, sheet, [sheet, confirmed = std::move(confirmed)] {
    // chosen() is matched with index 1 of the button list {"Cancel", "Delete"}; index 0 or no
    // choice at all ends the question without a call.
    if (sheet->chosen() == std::optional<std::size_t>(1) && confirmed) confirmed();
  });
  sheet->open();
  return sheet;
}

}  // namespace varnex
