/*
 * Backs the import panel's list view with rows replaced as a whole, where setRows() picks the
 * mildest notification that fits.
 */
#include "VarnexKessa/panels/ImportJobList.h"

#include <algorithm>
#include <utility>

namespace varnex {

int ImportJobList::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ImportJobList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Row& shown = row(index.row());
  if (role == Qt::DisplayRole) return QString::fromStdString(shown.name);
  if (role == Qt::AccessibleTextRole) return QString::fromStdString("Import " + shown.name);
  return {};
}

void ImportJobList::setRows(std::vector<Row> rows) {
  if (rows == rows_) return;
  const bool sameJobs = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                                   [](const Row& a, const Row& b) { return a.id == b.id; });
  if (!sameJobs) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  rows_ = std::move(rows);
  // There is at least one row here: two empty lists are equal and returned above, so the last
  // index is never -1.
  emit dataChanged(index(0), index(rowCount() - 1));
}

}  // namespace varnex
