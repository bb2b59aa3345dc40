/*
 * Asks the desktop portal over D-Bus for its colour scheme and turns the answer into an
 * appearance. read() makes one blocking call and hands the reply's first argument to
 * ofColorScheme(), which unwraps and judges it.
 */
#include "VarnexKessa/shell/SystemAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace varnex {

Appearance SystemAppearance::read(const QDBusConnection& bus) {
  if (!bus.isConnected()) return Appearance::light;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  // Holds up the calling thread until the answer or the time limit; a timeout comes back as an
  // error message, which the type test below turns into light.
  const QDBusMessage reply = bus.call(call, QDBus::Block, kLongestWaitMilliseconds);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return Appearance::light;
  return ofColorScheme(reply.arguments().first());
}

Appearance SystemAppearance::ofColorScheme(const QVariant& reply) {
  QVariant value = reply;
  // Read() answers v (a variant holding the value); some portals wrap it once more.
  for (int depth = 0; depth < 2 && value.canConvert<QDBusVariant>() &&
                      value.metaType() == QMetaType::fromType<QDBusVariant>();
       ++depth)
    value = value.value<QDBusVariant>().variant();
  // The type has to match too: a signed 1 or the text "1" gives light.
  if (value.metaType() == QMetaType::fromType<uint>() && value.toUInt() == 1)
    return Appearance::dark;
  return Appearance::light;
}

}  // namespace varnex
