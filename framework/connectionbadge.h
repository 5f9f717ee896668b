#pragma once

#include <QString>

// How a device is reached, as the pictures beside its name in the gallery ("Launcher") and in
// its card's header ("Card") show it. The pictures are the framework's own, so every plug-in
// names them through here.
enum class ConnectionBadge { Usb, Network, Both };

QString launcherConnectionIconPath(ConnectionBadge badge);
QString cardConnectionIconPath(ConnectionBadge badge);
