// The sidebar's footer button, without padding at its sides: the product mark 25 wide, "Varnex
// Kessa" over the status line, and the gear at the trailing edge beside the name, at least 44 high,
// all of it clickable; accessible as "Settings". Main thread only.
#pragma once

#include <QAbstractButton>

namespace varnex {

class SidebarFooter : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SidebarFooter(QWidget* parent = nullptr);

  void setStatus(const QString& status);
  QString status() const { return status_; }
  QSize sizeHint() const override { return {176, 52}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString status_;
};

}  // namespace varnex
