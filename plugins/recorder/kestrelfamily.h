#pragma once

#include "framework/contract/family.h"
#include "plugins/recorder/ikestrelnotificationdelegate.h"

#include <QList>
#include <QPointer>
#include <QSharedPointer>

#include <memory>

class CommonDialog;
class TendwellWindow;
class VisibleUSBKestrel;
class VisibleUSBKestrelFirmwareUpdater;

namespace CVN {
namespace DiskRecorder {
class IKestrel;
class KestrelFX2USBNotifier;
class KestrelXmegaUSBNotifier;
class KestrelXmegaStreamingUSBNotifier;
} // namespace DiskRecorder
} // namespace CVN

// The USB recorders of all three generations: one visible device per recorder a notifier
// reports, the card or the firmware update when the host asks, and the support report. Lives
// on the GUI thread; the notifiers report there.
class KestrelFamily : public Family, public CVN::DiskRecorder::IKestrelNotificationDelegate
{
    Q_OBJECT
public:
    explicit KestrelFamily(TendwellWindow* window);
    ~KestrelFamily() override;

    void stopDiscovery() override;
    QString name() const override;
    void startDiscovery() override;
    void showDevice(VisibleDevice* device) override;
    void updateFirmware(VisibleDevice* device) override;
    QString buildDetails() override;
    bool nativeEvent(const Platform::Message* message) override;
    // Not while a recorder is being written: the window stays, says why, and closes by itself
    // once the last update has ended.
    bool canClose() override;

    // An update thread of a listed recorder, or of one that left during its update, runs.
    bool isUpdating() const;

    // The notifiers' reports, on the GUI thread.
    void deviceArrived(CVN::DiskRecorder::IKestrel* device) override;
    void deviceRemoved(CVN::DiskRecorder::IKestrel* device) override;
    // The family's signals and operations of the same names stay in reach.
    using Family::deviceArrived;
    using Family::deviceRemoved;

    // The recorders listed now, in arrival order.
    const QList<VisibleUSBKestrel*>& devices() const { return m_devices; }

    // The first part of the support report: the plug-in's build.
    static QString buildHeader();
    // The last part: the firmware this build carries, model by model.
    static QString availableFirmware();

    // A recorder as the support report lists it.
    static QString deviceReport(CVN::DiskRecorder::IKestrel& device);

private:
    // Two objects for one XMEGA unit, from its two notifiers.
    static bool sameUnit(CVN::DiskRecorder::IKestrel* a, CVN::DiskRecorder::IKestrel* b);
    VisibleUSBKestrel* find(VisibleDevice* device) const;
    QList<QSharedPointer<VisibleUSBKestrelFirmwareUpdater>> updaters() const;
    void onUpdateEnded();

    TendwellWindow* m_window;
    std::unique_ptr<CVN::DiskRecorder::KestrelFX2USBNotifier> m_fx2Notifier;
    std::unique_ptr<CVN::DiskRecorder::KestrelXmegaUSBNotifier> m_xmegaNotifier;
    std::unique_ptr<CVN::DiskRecorder::KestrelXmegaStreamingUSBNotifier> m_streamingNotifier;
    QList<VisibleUSBKestrel*> m_devices;
    // Both XMEGA notifiers watch the boot loader's product id: a unit there is listed by the one
    // that reported it first, or by the streaming notifier once the unit is known as a streaming
    // recorder; the other's object waits here until it goes, or takes the place of the listed
    // one if that goes first.
    QList<CVN::DiskRecorder::IKestrel*> m_unlisted;
    // Updaters of recorders that left during their update, kept until its thread has ended.
    QList<QSharedPointer<VisibleUSBKestrelFirmwareUpdater>> m_departedUpdaters;
    // A close was refused because of a running update.
    bool m_closeWhenIdle = false;
    QPointer<CommonDialog> m_closeNotice;
};
