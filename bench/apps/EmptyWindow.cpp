// empty-window WIDTH HEIGHT: the start-up baseline of the app's benchmark. A minimal Qt Widgets
// program that shows an empty window of the given size, prints "shown" once Qt has shown it and
// exits 0 when its standard input closes.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  QApplication application(argc, argv);
  QWidget window;
  window.resize(std::atoi(argv[1]), std::atoi(argv[2]));
  window.show();
  QApplication::processEvents();
  std::printf("shown\n");
  std::fflush(stdout);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [] { QApplication::quit(); });
  return QApplication::exec();
}
