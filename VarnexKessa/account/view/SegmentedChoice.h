// A choice of one among a few texts, as the settings pages show it: the texts side by side, 2 px
// apart inside a capsule outline (the line colour, 1 px) padded 3 px, the selected one on a
// capsule filled with the input colour. A press emits `pressed` with the index, even for the
// selected one; the selection changes only through select(). Main thread only.
#pragma once

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

namespace varnex {

class SegmentedChoice : public QWidget {
  Q_OBJECT

 public:
  // Each button is named for accessibility by its text followed by `accessibleSuffix`.
  SegmentedChoice(const QStringList& texts, std::optional<int> selected,
                  const QString& accessibleSuffix = {}, QWidget* parent = nullptr);

  // None selects nothing.
  void select(std::optional<int> index);
  std::optional<int> selected() const { return selected_; }
  const std::vector<QAbstractButton*>& buttons() const { return buttons_; }

 signals:
  void pressed(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<QAbstractButton*> buttons_;
  std::optional<int> selected_;
};

}  // namespace varnex
