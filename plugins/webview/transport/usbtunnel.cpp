#include "plugins/webview/transport/usbtunnel.h"

#include "plugins/webview/transport/tunnelregistry.h"
#include "usb/driver/iusbdevice.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

using CVN::USBTunnel::ConnectionError;
using CVN::USBTunnel::OperationResult;

namespace {

std::mutex& starterMutex()
{
    static std::mutex mutex;
    return mutex;
}

USBTunnel::ThreadStarter& starter()
{
    static USBTunnel::ThreadStarter start;
    return start;
}

} // namespace

std::shared_ptr<USBTunnel> USBTunnel::create(CVN::USB::IUSBDevice* device)
{
    return std::shared_ptr<USBTunnel>(new USBTunnel(device));
}

USBTunnel::USBTunnel(CVN::USB::IUSBDevice* device)
    : m_device(WebViewUsb::UsbRef<CVN::USB::IUSBDevice>::share(device))
    , m_link(std::make_shared<Link>())
    , m_channel(std::make_shared<Channel>())
{
    m_link->tunnel = this;
}

USBTunnel::~USBTunnel()
{
    {
        std::lock_guard<std::mutex> lock(m_link->mutex);
        m_link->tunnel = nullptr;
    }
    TunnelRegistry::instance().forget(this);
    halt(true);
}

void USBTunnel::setDrainLimit(std::chrono::milliseconds drain)
{
    m_drainLimit = drain;
}

void USBTunnel::setThreadStarter(ThreadStarter start)
{
    std::lock_guard<std::mutex> lock(starterMutex());
    starter() = std::move(start);
}

std::thread USBTunnel::startThread(std::function<void()> run)
{
    ThreadStarter start;
    {
        std::lock_guard<std::mutex> lock(starterMutex());
        start = starter();
    }
    return start ? start(std::move(run)) : std::thread(std::move(run));
}

uint64_t USBTunnel::nextReadSize(uint64_t size, uint64_t got)
{
    if (got >= size)
        return std::min(size * 2, kMaxReadSize);
    if (got < size / 2)
        return std::max(size / 2, kMinReadSize);
    return size;
}

void USBTunnel::connect(uint16_t port)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_running)
            return;
        m_running = true;
    }
    try {
        std::shared_ptr<Engine> engine = TunnelRegistry::instance().acquire(m_device.get(), this);
        // The engine hands out ids that are neither 0 nor in use on the tunnel.
        const uint16_t id = engine->newConnectionId();
        if (id == 0)
            throw std::runtime_error("No free USB tunnel connection id.");
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_engine = engine;
            m_connectionId = id;
            m_port = port;
        }
        Engine* raw = engine.get();
        std::shared_ptr<Link> link = m_link;
        const bool posted = engine->openTCPConnection(
            id, port, [link, raw, id](OperationResult result, ConnectionError) {
                std::lock_guard<std::mutex> lock(link->mutex);
                if (link->tunnel && link->tunnel->opened(id, result))
                    return;
                // Stopped while opening: the device's connection has nobody to serve.
                if (result == CVN::USBTunnel::Success)
                    raw->closeConnection(id, [](OperationResult, ConnectionError) {});
            });
        if (!posted) {
            {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                m_running = false;
                m_connectionId = 0;
            }
            // Told after connect returns, as every other outcome of an open is.
            QMetaObject::invokeMethod(
                this, [this] { emit disconnected(); }, Qt::QueuedConnection);
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_running = false;
        m_connectionId = 0;
        throw;
    }
}

// On the engine's work thread, with the link held; false when this object no longer waits
// for the open.
bool USBTunnel::opened(uint16_t id, OperationResult result)
{
    std::unique_lock<std::mutex> lock(m_stateMutex);
    if (!m_running || m_connectionId != id)
        return false;
    if (result != CVN::USBTunnel::Success) {
        // Refused by the device, or the tunnel went: never connected.
        m_running = false;
        m_connectionId = 0;
        lock.unlock();
        emit disconnected();
        return true;
    }
    {
        std::lock_guard<std::mutex> finished(m_channel->finishedMutex);
        m_channel->threadsLeft = 2;
    }
    std::shared_ptr<Channel> channel = m_channel;
    std::shared_ptr<Link> link = m_link;
    std::shared_ptr<Engine> engine = m_engine;
    bool started = false;
    try {
        m_readThread =
            startThread([channel, link, engine, id] { readLoop(channel, link, engine, id); });
        m_writeThread =
            startThread([channel, link, engine, id] { writeLoop(channel, link, engine, id); });
        started = true;
    } catch (const std::system_error& e) {
        qWarning() << "USBTunnel: no thread for connection" << id << "-" << e.what();
    }
    if (!started) {
        // This connection fails alone: the device's side is closed, which ends a read thread
        // that did start, and the registry joins only what started.
        {
            std::lock_guard<std::mutex> finished(m_channel->finishedMutex);
            m_channel->threadsLeft -= m_readThread.joinable() ? 1 : 2;
        }
        {
            std::lock_guard<std::mutex> wake(m_channel->writeMutex);
            m_channel->running = false;
            m_channel->closeSent = true;
        }
        m_running = false;
        m_connectionId = 0;
        std::thread reader = std::move(m_readThread);
        lock.unlock();
        engine->closeConnection(id, [](OperationResult, ConnectionError) {});
        handOver(channel, std::move(reader), std::thread());
        emit disconnected();
        return true;
    }
    m_opened = true;
    lock.unlock();
    emit connected();
    return true;
}

void USBTunnel::write(const char* data, uint64_t length)
{
    if (length == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_channel->writeMutex);
        m_channel->writeQueue.emplace_back(data, data + length);
        m_channel->bytesToWrite += length;
    }
    m_channel->writeWake.notify_one();
}

uint64_t USBTunnel::bytesToWrite() const
{
    std::lock_guard<std::mutex> lock(m_channel->writeMutex);
    return m_channel->bytesToWrite;
}

uint64_t USBTunnel::read(char* dest, uint64_t max)
{
    Channel& c = *m_channel;
    std::lock_guard<std::mutex> lock(c.readMutex);
    uint64_t copied = 0;
    while (copied < max && !c.readQueue.empty()) {
        const std::vector<char>& front = c.readQueue.front();
        const uint64_t n = std::min<uint64_t>(max - copied, front.size() - c.readOffset);
        std::memcpy(dest + copied, front.data() + c.readOffset, n);
        copied += n;
        c.readOffset += n;
        if (c.readOffset == front.size()) {
            c.readQueue.pop_front();
            c.readOffset = 0;
        }
    }
    const bool wasFull = c.bytesQueued >= kReadQueueLimit;
    c.bytesQueued -= copied;
    if (wasFull && c.bytesQueued < kReadQueueLimit)
        c.readRoom.notify_all();
    return copied;
}

uint64_t USBTunnel::bytesAvailable() const
{
    std::lock_guard<std::mutex> lock(m_channel->readMutex);
    return m_channel->bytesQueued;
}

void USBTunnel::onTunnelClosed()
{
    stop(true);
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        engine.swap(m_engine);
    }
}

void USBTunnel::stop(bool closeRemote)
{
    if (halt(closeRemote) == Halt::Stopped)
        emit disconnected();
}

// Ends the connection without waiting for anything: the write thread lets the bytes written
// go out and then closes the device's side (closeRemote), or the engine, which has already
// ended the connection, ends the threads; the registry joins them. EndToCome: the read thread
// still hands on what the device sent, and tells disconnected after it.
USBTunnel::Halt USBTunnel::halt(bool closeRemote)
{
    std::unique_lock<std::mutex> lock(m_stateMutex);
    if (!m_running.exchange(false))
        return Halt::NotRunning;
    m_connectionId = 0;
    const bool wasOpened = std::exchange(m_opened, false);
    std::thread reader = std::move(m_readThread);
    std::thread writer = std::move(m_writeThread);
    std::shared_ptr<Channel> channel = m_channel;
    lock.unlock();
    // Not yet opened: the open's answer closes the device's side.
    if (!wasOpened)
        return Halt::Stopped;

    Halt halted = Halt::Stopped;
    if (!closeRemote) {
        std::lock_guard<std::mutex> finished(channel->finishedMutex);
        if (!channel->readerFinished) {
            channel->tellEnd = true;
            halted = Halt::EndToCome;
        }
    }
    {
        std::lock_guard<std::mutex> wake(channel->writeMutex);
        channel->running = false;
        channel->closeRemote = closeRemote;
        channel->drainDeadline = std::chrono::steady_clock::now() + m_drainLimit;
    }
    channel->writeWake.notify_all();
    {
        // Taken once the flag is down, so a reader about to wait for room sees it.
        std::lock_guard<std::mutex> wake(channel->readMutex);
    }
    channel->readRoom.notify_all();
    handOver(std::move(channel), std::move(reader), std::move(writer));
    return halted;
}

void USBTunnel::handOver(std::shared_ptr<Channel> channel, std::thread reader, std::thread writer)
{
    std::vector<std::thread> threads;
    threads.push_back(std::move(reader));
    threads.push_back(std::move(writer));
    TunnelRegistry::instance().adopt(
        std::move(threads), [channel](std::chrono::milliseconds limit) {
            std::unique_lock<std::mutex> lock(channel->finishedMutex);
            return channel->finishedChanged.wait_for(
                lock, limit, [&channel] { return channel->threadsLeft == 0; });
        });
}

void USBTunnel::queueStop(const std::shared_ptr<Link>& link)
{
    std::lock_guard<std::mutex> lock(link->mutex);
    if (USBTunnel* tunnel = link->tunnel)
        QMetaObject::invokeMethod(
            tunnel, [tunnel] { tunnel->stop(false); }, Qt::QueuedConnection);
}

void USBTunnel::readerFinished(Channel& channel, const std::shared_ptr<Link>& link)
{
    bool tell = false;
    {
        std::lock_guard<std::mutex> lock(channel.finishedMutex);
        channel.readerFinished = true;
        tell = channel.tellEnd;
    }
    if (tell) {
        // Behind the readyRead of the last bytes, on the object's thread.
        std::lock_guard<std::mutex> lock(link->mutex);
        if (USBTunnel* tunnel = link->tunnel)
            QMetaObject::invokeMethod(
                tunnel, [tunnel] { emit tunnel->disconnected(); }, Qt::QueuedConnection);
    }
    threadFinished(channel);
}

void USBTunnel::threadFinished(Channel& channel)
{
    {
        std::lock_guard<std::mutex> lock(channel.finishedMutex);
        --channel.threadsLeft;
    }
    channel.finishedChanged.notify_all();
}

void USBTunnel::readLoop(std::shared_ptr<Channel> channel, std::shared_ptr<Link> link,
                         std::shared_ptr<Engine> engine, uint16_t id)
{
    // Reads until the engine ends the connection, also while stopping: bytes the device
    // sent before its close are still handed on, then without the limit on what is queued.
    uint64_t size = kMinReadSize;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(channel->readMutex);
            channel->readRoom.wait(lock, [&channel] {
                return channel->bytesQueued < kReadQueueLimit || !channel->running;
            });
        }
        std::vector<char> buffer(size);
        const auto [result, n] = engine->readSync(id, buffer.data(), size);
        if (result != CVN::USBTunnel::Success) {
            queueStop(link);
            break;
        }
        size = nextReadSize(size, n);
        if (n == 0)
            continue;
        buffer.resize(n);
        {
            std::lock_guard<std::mutex> lock(channel->readMutex);
            channel->readQueue.push_back(std::move(buffer));
            channel->bytesQueued += n;
        }
        std::lock_guard<std::mutex> lock(link->mutex);
        if (link->tunnel)
            emit link->tunnel->readyRead();
    }
    readerFinished(*channel, link);
}

// Drains the queue even once stopping, so bytes written before a close go out before it;
// then closes the device's side when the stop asked for that.
void USBTunnel::writeLoop(std::shared_ptr<Channel> channel, std::shared_ptr<Link> link,
                          std::shared_ptr<Engine> engine, uint16_t id)
{
    bool failed = false;
    while (!failed) {
        std::deque<std::vector<char>> batch;
        {
            std::unique_lock<std::mutex> lock(channel->writeMutex);
            channel->writeWake.wait(
                lock, [&channel] { return !channel->running || !channel->writeQueue.empty(); });
            if (channel->writeQueue.empty())
                break;
            batch.swap(channel->writeQueue);
        }
        for (const std::vector<char>& bytes : batch) {
            if (writeBytes(channel, *engine, id, bytes) != CVN::USBTunnel::Success) {
                failed = true;
                break;
            }
            {
                std::lock_guard<std::mutex> lock(channel->writeMutex);
                channel->bytesToWrite -= bytes.size();
            }
            std::lock_guard<std::mutex> lock(link->mutex);
            if (link->tunnel)
                emit link->tunnel->bytesWritten(qint64(bytes.size()));
        }
    }
    if (failed)
        queueStop(link);
    else
        closeRemoteOnce(*channel, *engine, id);
    threadFinished(*channel);
}

// One write, waited for. Once a stop has asked for the device's side to close, the write has
// until the drain deadline; then the close goes out, and its answer (or the engine's close
// limit) ends the write.
OperationResult USBTunnel::writeBytes(const std::shared_ptr<Channel>& channel, Engine& engine,
                                      uint16_t id, const std::vector<char>& bytes)
{
    struct Outcome
    {
        bool done = false;
        OperationResult result = CVN::USBTunnel::TunnelClosed;
    };
    auto outcome = std::make_shared<Outcome>();
    const bool posted =
        engine.write(id, bytes.data(), bytes.size(), [channel, outcome](OperationResult result) {
            {
                std::lock_guard<std::mutex> lock(channel->writeMutex);
                outcome->done = true;
                outcome->result = result;
            }
            channel->writeWake.notify_all();
        });
    if (!posted)
        return CVN::USBTunnel::TunnelClosed;
    std::unique_lock<std::mutex> lock(channel->writeMutex);
    while (!outcome->done) {
        if (channel->running || !channel->closeRemote || channel->closeSent) {
            channel->writeWake.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < channel->drainDeadline) {
            channel->writeWake.wait_until(lock, channel->drainDeadline);
            continue;
        }
        lock.unlock();
        qWarning() << "USBTunnel: the device did not take the bytes of connection" << id
                   << "in time; closed without them";
        closeRemoteOnce(*channel, engine, id);
        lock.lock();
    }
    return outcome->result;
}

void USBTunnel::closeRemoteOnce(Channel& channel, Engine& engine, uint16_t id)
{
    {
        std::lock_guard<std::mutex> lock(channel.writeMutex);
        if (!channel.closeRemote || channel.closeSent)
            return;
        channel.closeSent = true;
    }
    engine.closeConnection(id, [](OperationResult, ConnectionError) {});
}
