#pragma once

#include "plugins/deckcontroller/deckcontrollerxmegadevice.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Reads a deck controller's status over and over on a thread of its own, so that a slow or
// silent unit never holds up the window, which answers from the status last read. The first
// read starts at once, each further one an interval after the previous one ended.
class DeckControllerPoller
{
public:
    using Status = DeckControllerXmegaDevice::Status;
    // Runs on the poller's thread; false when nothing could be read.
    using Read = std::function<bool(Status& out)>;
    // Runs on the poller's thread after each read that gave a status.
    using Done = std::function<void()>;

    DeckControllerPoller(Read read, Done done, int intervalMs);
    // Stops: waits for a read under way to end.
    ~DeckControllerPoller();

    DeckControllerPoller(const DeckControllerPoller&) = delete;
    DeckControllerPoller& operator=(const DeckControllerPoller&) = delete;

    void start();
    void stop();

    // The status last read; false while none was.
    bool status(Status& out) const;

private:
    void run();

    const Read m_read;
    const Done m_done;
    const int m_intervalMs;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_hasStatus = false;
    Status m_status;
    std::thread m_thread;
};
