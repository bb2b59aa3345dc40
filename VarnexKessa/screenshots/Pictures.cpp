/*
 * Waits for posed views to settle, draws a widget to an image without putting it on the screen,
 * and builds the name the image is saved under. The backdrop and the file name both follow
 * Theme::appearance(), so the appearance must not change between drawing and naming.
 */
#include "VarnexKessa/screenshots/Pictures.h"

#include <QApplication>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <chrono>

#include "VarnexKessa/shell/Theme.h"

namespace varnex {

void settleEvents(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the clock, so one that already holds costs no wait. Running out
  // of time is not reported: the caller goes on with whatever state was reached.
  while (!done() && std::chrono::steady_clock::now() < until)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  for (int round = 0; round < 5; ++round) QApplication::processEvents();
}

QImage drawPicture(QWidget& view) {
  if (!view.testAttribute(Qt::WA_Resized)) view.adjustSize();
  view.ensurePolished();
  if (view.layout()) view.layout()->activate();
  const QPixmap drawn = view.grab();
  if (!view.testAttribute(Qt::WA_TranslucentBackground)) return drawn.toImage();
  QImage picture(drawn.size(), QImage::Format_RGB32);
  picture.fill(Theme::appearance() == Appearance::dark ? QColor(40, 42, 48)
                                                       : QColor(200, 204, 210));
  QPainter painter(&picture);
  painter.drawPixmap(0, 0, drawn);
  return picture;
}

std::filesystem::path pictureFile(const std::filesystem::path& folder, const std::string& state,
                                  int ratio) {
  return folder / (state + (Theme::appearance() == Appearance::dark ? "-dark" : "-light") +
                   (ratio == 1 ? "" : "@" + std::to_string(ratio) + "x") + ".png");
}

}  // namespace varnex
