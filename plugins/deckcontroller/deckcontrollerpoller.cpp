/*
 * Runs the supplied read callback in a loop on its own thread. Each successful result is stored
 * under the mutex, and the done callback is then called outside the lock. stop sets a flag, wakes
 * the waiting loop and joins the thread, and status copies out the latest stored result.
 */
#include "plugins/deckcontroller/deckcontrollerpoller.h"

#include <chrono>

DeckControllerPoller::DeckControllerPoller(Read read, Done done, int intervalMs)
    : m_read(std::move(read))
    , m_done(std::move(done))
    , m_intervalMs(intervalMs)
{
}

DeckControllerPoller::~DeckControllerPoller()
{
    stop();
}

void DeckControllerPoller::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A poller that is already running, or has been stopped once, never starts a thread again.
    if (m_thread.joinable() || m_stopping)
        return;
    m_thread = std::thread([this] { run(); });
}

void DeckControllerPoller::stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Swapping the thread out under the lock lets join run without the mutex, which the loop
        // needs in order to see m_stopping; a second stop finds nothing to join.
        thread.swap(m_thread);
    }
    m_wake.notify_all();
    if (thread.joinable())
        thread.join();
}

bool DeckControllerPoller::status(Status& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_hasStatus)
        out = m_status;
    return m_hasStatus;
}

void DeckControllerPoller::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        lock.unlock();
        Status status;
        const bool read = m_read(status);
        lock.lock();
        // A stop that arrives during a read discards that read's result and skips done.
        if (m_stopping)
            break;
        if (read) {
            m_status = status;
            m_hasStatus = true;
            lock.unlock();
            m_done();
            lock.lock();
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(m_intervalMs),
                        [this] { return m_stopping; });
    }
}
