// fake-appearance-portal <bus address> <color-scheme>: serves the desktop portal's
// Settings.Read for "org.freedesktop.appearance" "color-scheme" on the given bus with the given
// number (as a variant holding a uint32); prints "ready" once it owns the name, and exits after
// its first answer, or after 30 seconds without a question.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QTimer>
#include <cstdio>

class Settings : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  explicit Settings(uint scheme) : scheme_(scheme) {}

 public slots:
  QDBusVariant Read(const QString& space, const QString& key) {
    if (space == "org.freedesktop.appearance" && key == "color-scheme") {
      QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
      return QDBusVariant(QVariant::fromValue(scheme_));
    }
    return QDBusVariant(QVariant::fromValue(QString()));
  }

 private:
  uint scheme_;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) return 2;
  QDBusConnection bus = QDBusConnection::connectToBus(QString(argv[1]), "portal");
  Settings settings(QString(argv[2]).toUInt());
  if (!bus.registerObject("/org/freedesktop/portal/desktop", &settings,
                          QDBusConnection::ExportAllSlots) ||
      !bus.registerService("org.freedesktop.portal.Desktop"))
    return 1;
  QTimer::singleShot(30000, &app, &QCoreApplication::quit);
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "FakeAppearancePortal.moc"
