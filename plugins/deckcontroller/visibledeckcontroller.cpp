/*
 * Answers the gallery's questions about a deck controller by asking the unit behind device() each
 * time. Identity, names, pictures and firmware state all come from IDeckControllerDevice calls. A
 * null device or a failed call falls back to a fixed answer: "Unknown Device", an empty string, an
 * empty pixmap or false. Several flags are fixed here for subclasses to override: not USB,
 * supported, no control app, no updater and no summary widget. The connection badge depends on
 * isUsbDevice(), on whether this unit hides a replaced device, and on whether the family also
 * handles network devices.
 */
#include "plugins/deckcontroller/visibledeckcontroller.h"

#include "framework/connectionbadge.h"
#include "framework/contract/devicefirmwareupdater.h"
#include "framework/contract/family.h"
#include "framework/style.h"
#include "plugins/deckcontroller/deckcontrollerconnection.h"
#include "plugins/deckcontroller/deckcontrollermodel.h"

namespace {

// A product without pictures shows none.
QPixmap productPicture(const QString& path)
{
    // An empty path returns a null pixmap without initialising the model's pictures.
    if (path.isEmpty())
        return QPixmap();
    DeckControllerModel::initPictures();
    return loadHiDpiPixmap(path);
}

} // namespace

VisibleDeckController::VisibleDeckController(Family* owner)
    : QObject(nullptr)
    , VisibleDeviceBase(owner, QString(), QPixmap(), QPixmap(), kProductId)
{
}

VisibleDeckController::~VisibleDeckController() = default;

void VisibleDeckController::initialise() {}

VisibleDeckController::Answer VisibleDeckController::probeConnection()
{
    IDeckControllerDevice* d = device();
    if (!d)
        return Answer::No;
    // Recovery is asked only of a unit whose application does not answer.
    return d->getApplicationState() != 0 || d->isRecovery() ? Answer::Yes : Answer::No;
}

std::string VisibleDeckController::uniqueId()
{
    std::string id;
    IDeckControllerDevice* d = device();
    // A failed read may have left id partly written, so an empty string is returned instead.
    if (!d || !d->getUniqueId(id))
        return {};
    return id;
}

QString VisibleDeckController::modelName(uint16_t productId)
{
    return DeckControllerModel::name(productId);
}

bool VisibleDeckController::productId(uint16_t& id)
{
    IDeckControllerDevice* d = device();
    return d && d->getProductId(id);
}

QString VisibleDeckController::productName()
{
    uint16_t id = 0;
    return productId(id) ? modelName(id) : QStringLiteral("Unknown Device");
}

QPixmap VisibleDeckController::productPixmap()
{
    uint16_t id = 0;
    return productId(id) ? productPicture(DeckControllerModel::productImage(id)) : QPixmap();
}

QPixmap VisibleDeckController::thumbnailPixmap()
{
    uint16_t id = 0;
    return productId(id) ? productPicture(DeckControllerModel::thumbnail(id)) : QPixmap();
}

QString VisibleDeckController::displayName()
{
    IDeckControllerDevice* d = device();
    QString name;
    std::string unitName;
    // The unit's own name is used only while its application runs and the read gives a non-empty
    // name; otherwise the product name is used. The recovery suffix is added in either case, for
    // example "<product name> (Recovery)".
    if (d && d->getApplicationState() != 0 && d->getUnitName(unitName) && !unitName.empty())
        name = QString::fromStdString(unitName);
    else
        name = productName();
    if (d && d->isRecovery())
        name += QStringLiteral(" (Recovery)");
    return name;
}

QPixmap VisibleDeckController::connectionIcon(QString (*path)(ConnectionBadge))
{
    // A non-USB device shows the Network badge. A USB device that hides a replaced one shows Both.
    // A USB device in a family that also handles network devices shows Usb. Otherwise no badge is
    // shown.
    if (!isUsbDevice())
        return loadHiDpiPixmap(path(ConnectionBadge::Network));
    if (m_replaced)
        return loadHiDpiPixmap(path(ConnectionBadge::Both));
    Family* family = owner();
    if (family && family->handlesNetworkDevices())
        return loadHiDpiPixmap(path(ConnectionBadge::Usb));
    return QPixmap();
}

QPixmap VisibleDeckController::launcherConnectionIcon()
{
    return connectionIcon(launcherConnectionIconPath);
}

QPixmap VisibleDeckController::cardConnectionIcon()
{
    return connectionIcon(cardConnectionIconPath);
}

bool VisibleDeckController::isUsbDevice()
{
    return false;
}

bool VisibleDeckController::showsFirmwareStatus()
{
    return true;
}

QString VisibleDeckController::softwareVersion()
{
    IDeckControllerDevice* d = device();
    std::string release;
    // While the application state is 0 no version is shown, even if a release string could be
    // read.
    if (!d || d->getApplicationState() == 0 || !d->getReleaseString(release))
        return {};
    return QStringLiteral("Version ") + QString::fromStdString(release);
}

bool VisibleDeckController::isSupported()
{
    return true;
}

bool VisibleDeckController::needsFirmwareUpdate()
{
    IDeckControllerDevice* d = device();
    if (!d)
        return false;
    // A unit in recovery always needs its firmware.
    if (d->isRecovery())
        return true;
    // Recovery is checked first, so a recovering unit needs an update even when its firmware is
    // reported incompatible. Otherwise, an incompatible unit or one whose application is not
    // running never asks for an update.
    if (!d->isFirmwareCompatible() || d->getApplicationState() == 0)
        return false;
    return !d->isFirmwareCurrent();
}

bool VisibleDeckController::isLegacy()
{
    return false;
}

QString VisibleDeckController::availableVersion()
{
    return QStringLiteral("Version 7.1");
}

QSharedPointer<DeviceFirmwareUpdater> VisibleDeckController::deviceHandle()
{
    // Null here makes FirmwareUpdateController refuse to start; only subclasses that override this
    // can be updated.
    return {};
}

bool VisibleDeckController::isTestMode()
{
    return false;
}

QWidget* VisibleDeckController::summaryWidget()
{
    return nullptr;
}

bool VisibleDeckController::isConnected()
{
    DeckControllerConnection* c = connection();
    // A missing connection counts as not connected.
    return c && c->status() == DeckControllerConnection::Connected;
}

bool VisibleDeckController::hasControlApp()
{
    return false;
}

QPixmap VisibleDeckController::controlAppPixmap()
{
    return {};
}

QPixmap VisibleDeckController::controlAppHoverPixmap()
{
    return {};
}
