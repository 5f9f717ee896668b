/*
 * Runs a DFU update of one USB unit on a worker thread. start spawns runAndReport, which calls run
 * and reports Succeeded or Failed through firmwareUpdated. run finds the unit by unique id with
 * pollForDevice and detaches it into its loader through enterIdle. It then downloads the package
 * image and polls until the unit is back in OS boot mode, reporting the package's build. The
 * destructor sets m_cancelled, which ends the polls; m_finished, read by checkDevice, turns true
 * only after a successful run. The download reports progress 0 to 50, and the timed updater
 * carries it from 50 to 99 while the unit installs.
 */
#include "dfuupgradetask.h"

#include "getfirmware.h"
#include "plugins/webview/transport/dfuinterface.h"
#include "usbconnectionmanager.h"
#include "usbpotentialdevice.h"

#include <QDebug>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>

DfuUpgradeTask::DfuUpgradeTask(const std::shared_ptr<UsbConnectionManager>& usbManager,
                               std::shared_ptr<UsbPotentialDevice> device)
    : m_device(std::move(device))
    , m_usbManager(usbManager)
{
    // Timer-driven percentages from m_progress leave as this object's firmwareUpdateProgress, so
    // install-phase progress reaches the same listeners as the download's.
    connect(&m_progress, &TimedProgressUpdater::updateProgress, this,
            &DeviceFirmwareUpdater::firmwareUpdateProgress);
}

DfuUpgradeTask::~DfuUpgradeTask()
{
    // Set before the join so that a poll returns at its next wake, within kDevicePollMs. A
    // download already running is not interrupted, so destruction can block until it completes.
    m_cancelled = true;
    if (m_worker.joinable())
        m_worker.join();
}

void DfuUpgradeTask::start()
{
    // A joinable std::thread must be joined before it is assigned again, or std::terminate is
    // called.
    if (m_worker.joinable()) {
        // Joining from the worker itself throws std::system_error (resource deadlock).
        m_worker.join();
    }
    // Reset so that checkDevice reports false for the whole new run.
    m_finished = false;
    // The thread holds this, so the task must outlive it; the destructor's join guarantees that.
    m_worker = std::thread(&DfuUpgradeTask::runAndReport, this);
}

void DfuUpgradeTask::runAndReport()
{
    const bool ok = run();
    if (ok) {
        m_finished = true;
        emit firmwareUpdateProgress(100);
    }
    // Emitted on the worker thread; receivers living on other threads get it through Qt's queued
    // delivery.
    emit firmwareUpdated(ok ? Succeeded : Failed);
}

bool DfuUpgradeTask::run()
{
    if (!m_device)
        return false;
    try {
        qDebug() << "DFU Upgrade: Getting device info.";
        const QString uniqueId = m_device->uniqueId();
        const uint16_t productId = m_device->productId();
        const std::optional<ProductRecord> record = m_device->productRecord();
        if (!record)
            throw std::runtime_error("No product record for the device");
        // Record times are in seconds; for example, 30 becomes 30000 ms for the deadlines below.
        const int64_t arrivalMs = record->arrivalTimeoutSeconds * 1000;
        const int64_t installMs = record->installSeconds * 1000;

        qDebug() << "DFU Upgrade: Waiting for initial arrival.";
        // An empty set of boot modes accepts the unit in whatever mode it is first found.
        std::unique_ptr<DFUInterface> dfu = waitForDevice(uniqueId, arrivalMs, {});
        if (!dfu)
            throw std::runtime_error("Failed to get DFU interface before detach");

        qDebug() << "DFU Upgrade: Detaching....";
        // If the first interface does not reach idle, it is dropped and the unit is awaited again,
        // now only in one of the two loader modes. The second interface must then reach idle, or
        // the run fails.
        if (!dfu->enterIdle()) {
            dfu.reset();
            qDebug() << "DFU Upgrade: Waiting for bootloader to run....";
            emit firmwareUpdateProgress(-1);
            dfu = waitForDevice(uniqueId, arrivalMs, {kDfuBootModeA, kDfuBootModeB});
            if (!dfu)
                throw std::runtime_error("Failed to get DFU interface after detach");
            qDebug() << "DFU Upgrade: Detaching (bootloader)....";
            if (!dfu->enterIdle())
                throw std::runtime_error("DFU interface did not reach its idle state");
        }

        // Closing while the unit changed into its loader: nothing is written yet.
        if (m_cancelled)
            throw std::runtime_error("Cancelled before the download");

        qDebug() << "DFU Upgrade: Update started.";
        emit firmwareUpdateProgress(0);
        // Runs on this worker. For example, 512 of 1024 bytes sent gives 25. Once all bytes are
        // sent, the timed updater takes over from 50 to 99 across installMs and ticks every
        // second.
        download(*dfu, record->firmwareFile, productId,
                 [this, installMs](uint64_t sent, uint64_t total) {
                     if (total == 0)
                         return;
                     emit firmwareUpdateProgress(int(float(sent) / float(total) * 50));
                     if (sent == total) {
                         // 100 is for the unit back on its new firmware, never for a wait.
                         m_progress.setPhase(50, 99, installMs);
                         emit m_progress.startProgressTimer(std::chrono::milliseconds(1000));
                     }
                 });
        // The DFU interface is released before the wait; the poll below does not use it.
        dfu.reset();

        qDebug() << "DFU Upgrade: Payload download complete, waiting for OS arrival.";
        // Back in its application is not enough: a unit that lost power before its
        // manifestation, or never started the image, runs the build it ran before.
        const QString expected = record->firmwareBuild.toLower();
        QString running;
        const bool back = pollForDevice(uniqueId, installMs,
                                        [&running](UsbPotentialDevice& device, uint8_t mode) {
                                            // Only OS boot mode counts. A unit that reports an
                                            // empty build is polled again until the deadline.
                                            if (mode != kOsBootMode)
                                                return false;
                                            running = device.firmwareBuild().toLower();
                                            return !running.isEmpty();
                                        });
        // Reached both on timeout and on cancellation.
        if (!back)
            throw std::runtime_error("Failed to get DFU interface after download");
        qDebug().noquote() << "DFU Upgrade: Device runs build " + running + ", expecting build " +
                                  expected;
        // A unit that is running but on another build still fails the update.
        if (running != expected)
            throw std::runtime_error("Device does not run the build of the package");

        qDebug() << "DFU Upgrade: Update finished.";
        emit firmwareUpdateProgress(100);
        // Stops the updater so that no timed percentage follows the 100.
        emit m_progress.stopProgressTimer();
        return true;
    } catch (const std::exception& error) {
        // Device and package errors alike end the run as a failure, never out of the thread.
        emit m_progress.stopProgressTimer();
        qDebug() << "DFU Upgrade failure: " << error.what();
        return false;
    }
}

void DfuUpgradeTask::download(DFUInterface& dfu, const QString& fileName, uint16_t productId,
                              const DownloadProgress& progress)
{
    // Errors from reading the package propagate to run's catch and fail the update.
    const QByteArray payload = getFirmware(fileName, productId, std::nullopt);
    try {
        dfu.download(reinterpret_cast<const uint8_t*>(payload.constData()), size_t(payload.size()),
                     progress);
    } catch (const std::system_error& error) {
        // Only a timeout is tolerated: run goes on to wait for the OS, and the build check then
        // decides. Any other system error fails the run.
        if (error.code() != std::errc::timed_out)
            throw;
        qDebug() << "DFU Upgrade: download timed out, waiting for the recorder:" << error.what();
    }
}

std::unique_ptr<DFUInterface> DfuUpgradeTask::waitForDevice(const QString& uniqueId,
                                                            int64_t timeoutMs,
                                                            const std::set<uint8_t>& bootModes)
{
    std::unique_ptr<DFUInterface> dfu;
    // The boolean result is not needed here, because dfu is set only when the unit was accepted.
    pollForDevice(uniqueId, timeoutMs, [&](UsbPotentialDevice& device, uint8_t mode) {
        // For example, with modes {kDfuBootModeA, kDfuBootModeB}, a unit found in kOsBootMode is
        // rejected and polled again.
        if (!bootModes.empty() && !bootModes.count(mode))
            return false;
        try {
            // Not told of a close: a download, once begun, runs to its end.
            dfu = std::make_unique<DFUInterface>(device.usbDevice());
            return true;
        } catch (const std::exception& error) {
            // A unit that leaves while it is looked at may be back at the next look.
            qDebug() << "DFU Upgrade: " << error.what();
            // Rejecting the unit keeps the poll going until the deadline.
            return false;
        }
    });
    return dfu;
}

bool DfuUpgradeTask::pollForDevice(const QString& uniqueId, int64_t timeoutMs, const Accept& accept)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The manager is held only weakly; if it is gone, the poll fails at once.
    const std::shared_ptr<UsbConnectionManager> manager = m_usbManager.lock();
    if (!manager)
        return false;
    // -1 lies outside the uint8_t range, so the first mode seen is always logged.
    int lastMode = -1;
    while (Clock::now() < deadline) {
        // Sleeping before each check means even the first look comes after kDevicePollMs, and a
        // cancellation is noticed within one interval.
        std::this_thread::sleep_for(std::chrono::milliseconds(kDevicePollMs));
        if (m_cancelled)
            return false;
        const std::shared_ptr<UsbPotentialDevice> device = manager->findByUniqueId(uniqueId);
        if (!device)
            continue;
        const uint8_t mode = device->bootMode();
        if (mode != lastMode) {
            qDebug() << "DFU Upgrade: Current boot mode " << mode;
            lastMode = mode;
        }
        if (accept(*device, mode))
            return true;
    }
    return false;
}
