/*
 * Maps each connection badge to the resource path of its picture: a gallery prefix or a
 * card-header prefix, followed by the badge's name.
 */
#include "framework/connectionbadge.h"

namespace {

QString badgeName(ConnectionBadge badge)
{
    switch (badge) {
    case ConnectionBadge::Usb:
        return QStringLiteral("USB");
    case ConnectionBadge::Network:
        return QStringLiteral("Network");
    case ConnectionBadge::Both:
        return QStringLiteral("Both");
    }
    return QString();
}

} // namespace

QString launcherConnectionIconPath(ConnectionBadge badge)
{
    return QStringLiteral(":/Launcher_Connection_") + badgeName(badge);
}

QString cardConnectionIconPath(ConnectionBadge badge)
{
    return QStringLiteral(":/Card_Connection_") + badgeName(badge);
}
