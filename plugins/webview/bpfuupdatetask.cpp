/*
 * Runs a network recorder's firmware update as a state machine. The control connection announces
 * the image size, the recorder replies with an address for a TCP upload, and the image is streamed
 * in chunks. A Complete status, then the control link dropping and returning, marks success.
 * Timers cover the wait for the upload connection, polling for reconnection and an overall
 * deadline. fail() and finish() end the update, each stopping the timers and dropping the device.
 */
#include "bpfuupdatetask.h"

#include "bonjourconnectionmanager.h"
#include "getfirmware.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>
#include <limits>
#include <optional>

using UpdateStatus = Protocols::FirmwareUpdate::Status;

BpfuUpdateTask::BpfuUpdateTask(std::shared_ptr<BonjourConnectionManager> manager,
                               std::shared_ptr<BonjourPotentialDevice> device)
    : m_manager(std::move(manager))
{
    if (device) {
        m_uniqueId = device->uniqueId();
        // A missing or bad package fails the update when it starts, never the factory.
        try {
            const std::optional<ProductRecord> record = device->productRecord();
            if (!record)
                throw std::runtime_error("no product record");
            m_expectedSeconds = record->arrivalTimeoutSeconds + record->installSeconds;
            m_firmware = getFirmware(record->firmwareFile, device->productId());
            // The size must fit the 32-bit announcement, so a larger image counts as not loaded.
            m_firmwareLoaded = uint64_t(m_firmware.size()) <= std::numeric_limits<uint32_t>::max();
        } catch (const std::exception& error) {
            qDebug() << "BPFU Upgrade:" << error.what();
        }
    }
    m_connectTimer.setInterval(kConnectTimeoutMs);
    m_reconnectTimer.setInterval(kReconnectIntervalMs);
    connect(&m_connectTimer, &QTimer::timeout, this, &BpfuUpdateTask::onConnectTimeout);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &BpfuUpdateTask::connectDevice);
    connect(&m_progress, &TimedProgressUpdater::updateProgress, this, &BpfuUpdateTask::onProgress);
    connect(&m_upload, &QTcpSocket::connected, this, &BpfuUpdateTask::onUploadConnected);
    connect(&m_upload, &QTcpSocket::bytesWritten, this, &BpfuUpdateTask::onBytesWritten);
    connect(&m_upload, &QTcpSocket::disconnected, this, &BpfuUpdateTask::onUploadClosed);
    connect(&m_upload, &QTcpSocket::errorOccurred, this, &BpfuUpdateTask::onUploadClosed);
}

BpfuUpdateTask::~BpfuUpdateTask()
{
    // Signals are cut first, so stopping the connections cannot call back into a task being
    // destroyed.
    m_upload.disconnect(this);
    if (m_device) {
        m_device->disconnect(this);
        m_device->stop();
    }
}

void BpfuUpdateTask::start()
{
    // An update under way is left alone.
    if (m_state != Idle && m_state != Finished && m_state != UpdateFailed)
        return;
    emit firmwareUpdateProgress(-1);
    m_state = Idle;
    if (!m_firmwareLoaded) {
        fail("no firmware image");
        return;
    }
    m_connectTimer.start();
    // Clearing the old upload and counters makes a retry after Finished or UpdateFailed start
    // again from byte zero.
    m_upload.abort();
    m_queued = 0;
    m_written = 0;
    m_chunks.clear();
    connectDevice();
}

void BpfuUpdateTask::connectDevice()
{
    // The reconnect timer also calls this. While the manager does not know the unit, nothing
    // happens and the next tick tries again.
    const auto device = m_manager ? m_manager->findKnownByUniqueId(m_uniqueId) : nullptr;
    if (!device)
        return;
    dropDevice();
    m_device = std::make_shared<BpfuConnectedDevice>(device);
    connect(m_device.get(), &BpfuConnectedDevice::connectionStateChanged, this,
            &BpfuUpdateTask::onConnectionStateChanged);
    connect(m_device.get(), &BpfuConnectedDevice::updateReady, this,
            &BpfuUpdateTask::onUpdateReady);
    connect(m_device.get(), &BpfuConnectedDevice::updateStatusChanged, this,
            &BpfuUpdateTask::onStatusChanged);
    device->requestResolve();
}

void BpfuUpdateTask::dropDevice()
{
    if (!m_device)
        return;
    m_device->disconnect(this);
    m_device->stop();
    // We may be inside one of its signals: let it go once that has returned.
    QTimer::singleShot(0, QCoreApplication::instance(), [device = std::move(m_device)] {});
}

void BpfuUpdateTask::onConnectionStateChanged(ConnectionState state)
{
    if (state == Connected) {
        if (m_state == Idle) {
            m_state = Announcing;
            if (!m_device || !m_device->sendFirmwareUpdate(uint32_t(m_firmware.size())))
                fail("announcement not sent");
        } else if (m_state == WaitingForReboot) {
            finish();
        }
        return;
    }
    // Losing the control link while installing is the expected reboot, so polling for the
    // recorder's return starts here.
    if (m_state == Installing) {
        m_state = WaitingForReboot;
        dropDevice();
        m_reconnectTimer.start();
    } else if (m_state >= Announcing && m_state <= UploadingImage) {
        // Without the control connection the recorder can no longer report the outcome.
        fail("control connection lost");
    }
}

void BpfuUpdateTask::onUpdateReady(const QHostAddress& address, uint16_t port)
{
    if (m_state != Announcing)
        return;
    m_state = ConnectingUpload;
    m_upload.connectToHost(address, port, QIODevice::ReadWrite);
}

void BpfuUpdateTask::onUploadConnected()
{
    if (m_state != ConnectingUpload)
        return;
    m_state = UploadingImage;
    m_connectTimer.stop();
    // The time limit runs from the upload on, so a recorder that stalls it cannot hold the
    // update for ever.
    m_progress.setPhase(0, 100, m_expectedSeconds * 1000);
    emit m_progress.startProgressTimer(std::chrono::milliseconds(1000));
    if (!writeChunk())
        fail("upload write failed");
}

bool BpfuUpdateTask::writeChunk()
{
    const uint64_t size = uint64_t(m_firmware.size());
    if (m_queued >= size)
        return true;
    // At most kChunkSize bytes are taken from m_queued on. write() may accept fewer, and only the
    // accepted count advances m_queued.
    const qint64 length = qint64(std::min<uint64_t>(kChunkSize, size - m_queued));
    const qint64 accepted = m_upload.write(m_firmware.constData() + m_queued, length);
    if (accepted < 0)
        return false;
    m_chunks.push_back(accepted);
    m_queued += uint64_t(accepted);
    return true;
}

void BpfuUpdateTask::onBytesWritten(qint64 bytes)
{
    if (m_state != UploadingImage)
        return;
    m_written += uint64_t(bytes);
    const uint64_t size = uint64_t(m_firmware.size());
    // A new chunk is queued only after all queued bytes are written, so at most one chunk is in
    // flight.
    if (m_queued <= m_written && !writeChunk()) {
        fail("upload write failed");
        return;
    }
    // The upload covers 0 to 50 percent. For a 1000-byte image with 1000 queued and 500 written:
    // 1500 * 100 / 2000 / 2 = 37.
    emit firmwareUpdateProgress(int((m_queued + m_written) * 100 / (2 * size) / 2));
    // Closing after the last byte makes onUploadClosed() see m_written equal to the size, so it
    // does nothing.
    if (m_written == size)
        m_upload.disconnectFromHost();
}

void BpfuUpdateTask::onUploadClosed()
{
    // Closed by the recorder before it took the whole image.
    if (m_state == UploadingImage && m_written < uint64_t(m_firmware.size()))
        fail("upload connection closed early");
    else if (m_state == ConnectingUpload)
        fail("upload connection refused");
}

void BpfuUpdateTask::onStatusChanged(UpdateStatus status)
{
    if (status == UpdateStatus::Failed) {
        fail("recorder reported failure");
    } else if (status == UpdateStatus::Complete && m_state >= Announcing && m_state <= Installing) {
        // Only an image that went over whole can have been installed.
        if (m_state != Installing && m_written < uint64_t(m_firmware.size())) {
            fail("recorder reported completion before the image was uploaded");
            return;
        }
        // The progress deadline restarts from zero on entering Installing, and again on each
        // repeated Complete.
        m_state = Installing;
        m_progress.setPhase(0, 100, m_expectedSeconds * 1000);
        emit m_progress.startProgressTimer(std::chrono::milliseconds(1000));
    }
}

void BpfuUpdateTask::onProgress(int percent)
{
    if (m_state < UploadingImage || m_state > WaitingForReboot)
        return;
    // 100 only once the recorder is back, never for the wait.
    if (m_state != UploadingImage)
        emit firmwareUpdateProgress(std::min(percent, 98) / 2 + 50);
    // Reaching 99 or 100 in any of these states, the upload included, means the deadline ran out.
    if (std::abs(100 - percent) <= 1)
        fail("recorder did not come back in time");
}

void BpfuUpdateTask::onConnectTimeout()
{
    m_connectTimer.stop();
    // Stopping the timer makes it fire once, and it fails the update only if the upload had not
    // yet started.
    if (m_state < UploadingImage)
        fail("no upload connection in time");
}

void BpfuUpdateTask::finish()
{
    m_state = Finished;
    m_reconnectTimer.stop();
    emit m_progress.stopProgressTimer();
    dropDevice();
    emit firmwareUpdateProgress(100);
    emit firmwareUpdated(Succeeded);
}

void BpfuUpdateTask::fail(const char* why)
{
    // The state is set before abort() and dropDevice(). If abort() emits disconnected,
    // onUploadClosed() finds no matching state, and this guard stops any second failure report.
    if (m_state == UpdateFailed)
        return;
    qDebug() << "BPFU Upgrade: failed:" << why;
    m_state = UpdateFailed;
    m_connectTimer.stop();
    m_reconnectTimer.stop();
    emit m_progress.stopProgressTimer();
    m_upload.abort();
    dropDevice();
    emit firmwareUpdated(Failed);
}
