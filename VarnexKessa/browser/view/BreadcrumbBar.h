// The bar over the browser's content, 38 high with a line along its bottom: Back (only below the
// drive's root), the drive's name and each folder of the path in the muted colour, "/" between
// them, each part but the folder on show a link to its folder, and Refresh. Main thread only;
// the presenter must outlive the bar.
#pragma once

#include <QWidget>
#include <vector>

#include "VarnexKessa/browser/BrowserViewPresenter.h"

class QHBoxLayout;

namespace varnex {

class BreadcrumbLink;
class IconButton;

class BreadcrumbBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 38;

  BreadcrumbBar(BrowserViewPresenter& presenter, QWidget* parent = nullptr);

  void apply(const BrowserViewState& state);
  // The parts as one text: "Work  /  Photos/2024".
  QString title() const;
  bool showsBack() const;
  // The link of the ancestor part named `text`, or null.
  BreadcrumbLink* link(const QString& text) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showParts(const std::vector<BreadcrumbPart>& parts);

  BrowserViewPresenter& presenter_;
  IconButton* back_;
  QWidget* partsRow_;
  QHBoxLayout* partsLayout_;
  std::vector<BreadcrumbPart> parts_;
  std::vector<BreadcrumbLink*> links_;  // the links among the parts' widgets
  QString title_;
  IconButton* refresh_;
};

}  // namespace varnex
