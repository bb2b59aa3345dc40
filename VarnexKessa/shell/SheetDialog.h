// A sheet over a window: a dialog of that window (the window manager keeps it above the window
// and the window waits for it), window-modal, centred over the window each time it shows, on the
// panel colour inside a 1 px border of the line colour, so that a sheet stands apart from a
// window of the same colour; its size held at what its content needs (growing as the content
// does), since a sheet is not resized or maximised; deleted once closed. The app's sheets derive
// from it or hold their content in one. Main thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

namespace varnex {

class SheetDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kBorder = 1;

  // A sheet over `window`'s window (none: a window of its own), not yet open.
  explicit SheetDialog(QWidget* window);

  using QDialog::open;

  // Opens a sheet holding `content` edge to edge inside the border over `window` and returns it
  // (owned by `window`); `finished` runs once it has closed.
  static SheetDialog* open(QWidget* window, std::unique_ptr<QWidget> content,
                           std::function<void()> finished);
  // The window the user acts in, for a sheet no window asked for: the active one, else the first
  // window on show that is no popup; none while no window shows.
  static QWidget* windowInUse();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Fixes the size at the width it has (or the least its content takes) and the height its
  // content needs at that width.
  void holdSize();
};

}  // namespace varnex
