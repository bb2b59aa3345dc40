// The import panel's rows as a Qt list model, newest first, for the panel's list view: each row
// carries the job's name (DisplayRole), "Import " and the name (AccessibleTextRole), and the
// whole row through row(). A change that keeps the same jobs in the same order reports changed
// data; any other replaces the rows. Main thread only.
#pragma once

#include <QAbstractListModel>
#include <optional>
#include <string>
#include <vector>

#include "VarnexKessa/panels/ImportQueueTexts.h"
#include "platform/Uuid.h"

namespace varnex {

class ImportJobList : public QAbstractListModel {
 public:
  enum class Icon { document, complete, failed };

  struct Row {
    kessa::Uuid id{kessa::Uuid::Octets{}};
    std::string name;
    std::string status;
    Icon icon = Icon::document;
    std::optional<double> fraction;  // the bar; none for a finished job
    std::optional<std::string> error;
    bool errorDanger = false;  // the error of a failed job; others are muted
    std::vector<ImportQueueTexts::Button> buttons;
    bool operator==(const Row&) const = default;
  };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const Row& row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
  const std::vector<Row>& rows() const { return rows_; }
  void setRows(std::vector<Row> rows);

 private:
  std::vector<Row> rows_;
};

}  // namespace varnex
