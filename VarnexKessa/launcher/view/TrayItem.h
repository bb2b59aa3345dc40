// The tray item: the mark as icon, the tooltip "Varnex Kessa"; a click opens or closes the status
// panel, a popup under the icon's geometry, or at the pointer when the tray reports none. Main
// thread only; the popover is owned by the item.
#pragma once

#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>
#include <memory>

namespace varnex {

class StatusPopover;

class TrayItem : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kTooltip = "Varnex Kessa";

  explicit TrayItem(std::unique_ptr<StatusPopover> popover, QObject* parent = nullptr);
  ~TrayItem() override;

  // Shows the tray icon; false when the desktop has no tray (the menu still reaches the panel).
  bool show();
  // Opens the status panel, or closes it when open.
  void toggleStatus();
  void closeStatus();
  bool statusShown() const;
  QWidget& popup() const { return *popup_; }
  StatusPopover& popover() const { return *popover_; }
  QSystemTrayIcon& icon() { return icon_; }

  // Where the panel opens: under `iconGeometry` when it is valid, else at `cursor`; kept inside
  // `screen`.
  static QPoint placement(const QRect& iconGeometry, QPoint cursor, QSize panel,
                          const QRect& screen);

 private:
  QSystemTrayIcon icon_;
  std::unique_ptr<QWidget> popup_;
  StatusPopover* popover_;
};

}  // namespace varnex
