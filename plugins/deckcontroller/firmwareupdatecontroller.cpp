/*
 * Drives one firmware-update dialog for a deck controller. The constructor connects the dialog's
 * three buttons and the updater's completion and progress signals to this object, then shows the
 * dialog. Accepting saves the unit's settings unless it is in recovery, then starts the updater.
 * The updater's status sets the dialog's state and, on success, reconnects the unit and tells the
 * family its info changed. Closing after a status of 0 reboots the unit. The unit is followed both
 * through the family's removal signal and through its own destruction, and every slot checks the
 * guarded pointers first.
 */
#include "plugins/deckcontroller/firmwareupdatecontroller.h"

#include "framework/contract/devicefirmwareupdater.h"
#include "framework/contract/family.h"
#include "plugins/deckcontroller/deckcontrollerconnection.h"
#include "plugins/deckcontroller/firmwareupdatedialog.h"
#include "plugins/deckcontroller/visibledeckcontroller.h"

#include <cstdio>
#include <stdexcept>

FirmwareUpdateController::FirmwareUpdateController(VisibleDeckController* device, QWidget* parent)
    : QObject(nullptr)
    , m_device(device)
{
    // The updater is held only long enough to connect its signals. A unit whose deviceHandle() is
    // null, as the base VisibleDeckController's is, makes construction throw before any dialog
    // exists.
    QSharedPointer<DeviceFirmwareUpdater> updater = device ? device->deviceHandle() : nullptr;
    if (!updater)
        throw std::runtime_error("Failed to get firmware updater");
    m_dialog = new FirmwareUpdateDialog(parent);
    connect(m_dialog, SIGNAL(yesClicked()), this, SLOT(onAcceptClicked()));
    connect(m_dialog, SIGNAL(noClicked()), this, SLOT(onDeclineClicked()));
    connect(m_dialog, SIGNAL(closeClicked()), this, SLOT(onCloseClicked()));
    connect(updater.data(), SIGNAL(firmwareUpdated(int)), this, SLOT(onFirmwareUpdated(int)));
    // Progress goes straight to the dialog's setProgress slot without passing through this
    // controller.
    connect(updater.data(), SIGNAL(firmwareUpdateProgress(int)), m_dialog, SLOT(setProgress(int)));
    // A unit that leaves while the dialog still asks can no longer be updated: the question
    // gives way to the failure rather than to an "Update" that does nothing. Once an update
    // runs, its updater reports the failure.
    if (Family* family = device->owner()) {
        connect(family, qOverload<VisibleDevice*>(&Family::deviceRemoved), this,
                [this](VisibleDevice* removed) {
                    if (m_device && removed == static_cast<VisibleDevice*>(m_device.data()))
                        unitGone();
                });
    }
    // unitGone never touches m_device, so it behaves the same whether or not the guarded pointer
    // has already been cleared.
    connect(device, &QObject::destroyed, this, [this] { unitGone(); });
    m_dialog->setState(0);
    m_dialog->show();
}

FirmwareUpdateController::~FirmwareUpdateController()
{
    std::fputs("~FirmwareUpdateController\n", stdout);
    // If the main window already deleted the dialog, the guarded pointer is null and this delete
    // does nothing.
    delete m_dialog.data();
}

void FirmwareUpdateController::unitGone()
{
    if (m_dialog && m_dialog->state() == FirmwareUpdateDialog::Available) {
        // Setting a non-zero status keeps a later Close from rebooting a unit that was never
        // updated.
        m_lastStatus = 1;
        m_dialog->setState(FirmwareUpdateDialog::UpdateFailed);
    }
}

void FirmwareUpdateController::onAcceptClicked()
{
    // The updater is fetched again because the unit may have left since the dialog opened.
    QSharedPointer<DeviceFirmwareUpdater> updater = m_device ? m_device->deviceHandle() : nullptr;
    if (!updater) {
        unitGone();
        return;
    }
    if (m_dialog)
        m_dialog->setState(1);
    // Either pointer may be null, and settings are applied only when both exist.
    IDeckControllerDevice* unit = m_device->device();
    DeckControllerConnection* connection = m_device->connection();
    // A unit in recovery has no settings to save.
    if (connection && unit && !unit->isRecovery())
        connection->applySettings();
    updater->start();
}

void FirmwareUpdateController::onFirmwareUpdated(int status)
{
    // The status is kept so that onCloseClicked can decide whether to reboot.
    m_lastStatus = status;
    if (m_dialog)
        m_dialog->setState(status == 0 ? 2 : 3);
    // Only a status of 0 with the unit still present goes on to reconnect it and refresh the
    // family's view of it.
    if (status != 0 || !m_device)
        return;
    if (DeckControllerConnection* connection = m_device->connection())
        connection->reconnect();
    if (Family* family = m_device->owner())
        emit family->deviceInfoChanged(m_device.data());
}

void FirmwareUpdateController::onCloseClicked()
{
    // The reboot happens only after a successful update. The default status of 1 and unitGone both
    // prevent it.
    if (m_lastStatus == 0 && m_device) {
        if (IDeckControllerDevice* unit = m_device->device())
            unit->reboot();
    }
    if (m_dialog)
        m_dialog->close();
}

void FirmwareUpdateController::onDeclineClicked()
{
    if (m_dialog)
        m_dialog->close();
}
