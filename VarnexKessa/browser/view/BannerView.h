// One banner card of the browser: its symbol (or a small spinner), its title and, when it has
// one, its detail (Inter 11 muted), a flexible gap and its button, on a rounded card filled calm
// (the theme's input colour) or orange at 0.08 when it needs action. The saved-changes banner is
// one button as a whole: the card reacts to clicks, showing "Review" and a chevron. Main thread
// only.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

#include "VarnexKessa/browser/BannerPresenter.h"

class QLabel;
class QAbstractButton;

namespace varnex {

class BannerView : public QWidget {
 public:
  // The orange of a banner needing action, light and dark, and the opacity it is drawn at.
  static QColor actionFill(bool dark);

  BannerView(Banner banner, std::function<void()> act, QWidget* parent = nullptr);

  const Banner& banner() const { return banner_; }
  // The fill the card is drawn in.
  QColor fill() const;
  QLabel& title() const { return *title_; }
  QLabel* detail() const { return detail_; }
  // The banner's button; none when it offers nothing (the saved-changes card is its own).
  QAbstractButton* button() const { return button_; }
  bool spinnerShown() const { return spinnerShown_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  const Banner banner_;
  const std::function<void()> act_;
  QLabel* title_ = nullptr;
  QLabel* detail_ = nullptr;
  QAbstractButton* button_ = nullptr;
  bool spinnerShown_ = false;
};

// The banners of the model in the browser window's two places, redrawn whenever the model
// changes: the top ones in `top`, the saved-changes banner in `savedChanges` (each place shown
// only while it holds a banner). The model must outlive it.
class BrowserBanners : public QObject {
 public:
  BrowserBanners(KessaModel& model, QWidget& top, QWidget& savedChanges);

  void refresh();
  std::vector<BannerView*> shown() const;

 private:
  KessaModel& model_;
  BannerPresenter banners_;
  QWidget& top_;
  QWidget& savedChanges_;
  // What is on show: a change of the model that leaves the banners as they are (an upload's
  // progress) makes none again.
  std::optional<std::vector<Banner>> shownTop_;
  std::optional<std::optional<Banner>> shownSaved_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace varnex
