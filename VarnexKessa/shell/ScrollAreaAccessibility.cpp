/*
 * Supplies Qt's accessibility layer with an interface for plain scroll areas, through a factory
 * that install() registers. Count, child and index all come from shown(), which rebuilds the list
 * at each call, so they follow the bars as they come and go.
 */
#include "VarnexKessa/shell/ScrollAreaAccessibility.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace varnex {
namespace {

class ScrollAreaInterface final : public QAccessibleWidget {
 public:
  explicit ScrollAreaInterface(QAbstractScrollArea* area)
      : QAccessibleWidget(area, QAccessible::Client) {}

  int childCount() const override { return static_cast<int>(shown().size()); }

  QAccessibleInterface* child(int index) const override {
    const QWidgetList children = shown();
    // An index may be out of date: with both bars shown the count is 3, and once one hides, index
    // 2 gets null.
    if (index < 0 || index >= children.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(children.at(index));
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    // The widget check makes the cast below valid; a widget not in the list also gives -1.
    if (!child || !child->object() || !child->object()->isWidgetType()) return -1;
    return static_cast<int>(shown().indexOf(static_cast<QWidget*>(child->object())));
  }

 private:
  QWidgetList shown() const {
    QWidgetList children;
    const auto* area = static_cast<const QAbstractScrollArea*>(widget());
    // The widget is null once the scroll area has been destroyed, and the list is then empty.
    if (!area) return children;
    if (QWidget* viewport = area->viewport()) children.append(viewport);
    for (const QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
      if (bar && bar->isVisible() && bar->parentWidget()) children.append(bar->parentWidget());
    }
    if (QWidget* corner = area->cornerWidget(); corner && corner->isVisible())
      children.append(corner);
    return children;
  }
};

// Asked with each class name from the object's own to QObject; the plain scroll areas are ours,
// while the item views and text editors keep Qt's interfaces, found at their own class names.
QAccessibleInterface* scrollAreaInterface(const QString& className, QObject* object) {
  // Null lets Qt go on to the next class name or factory.
  if (className != QLatin1String("QScrollArea") &&
      className != QLatin1String("QAbstractScrollArea"))
    return nullptr;
  auto* area = qobject_cast<QAbstractScrollArea*>(object);
  return area ? new ScrollAreaInterface(area) : nullptr;
}

}  // namespace

void ScrollAreaAccessibility::install() {
  // The static's initialiser runs once, so later calls register nothing more.
  static const bool installed = [] {
    QAccessible::installFactory(scrollAreaInterface);
    return true;
  }();
  (void)installed;
}

}  // namespace varnex
