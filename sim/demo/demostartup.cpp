// Loaded into the Pellworth program by the demo launcher (LD_PRELOAD), never linked into it: when
// the program makes its application object, the units of DemoUnits are put in front of it, the
// USB units on the simulated bus before any plug-in looks, the network recorders on a thread of
// their own. They end with the application object.
#include "sim/demo/demounits.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QThread>

#include <cstdlib>

Q_LOGGING_CATEGORY(lcDemo, "pellworth.demo", QtInfoMsg)

namespace {

// The program's helper processes (the web engine's, the announcer) are to run as they would
// without the demo: the preload list goes back to what it was before the launcher added to it.
void restorePreloadList()
{
    const char* before = std::getenv("PELLWORTH_DEMO_LD_PRELOAD");
    if (before && *before)
        ::setenv("LD_PRELOAD", before, 1);
    else
        ::unsetenv("LD_PRELOAD");
    ::unsetenv("PELLWORTH_DEMO_LD_PRELOAD");
}
Q_CONSTRUCTOR_FUNCTION(restorePreloadList)

// The units live here: the network recorders' servers need an event loop, and the announcer's
// waits for its answers must not hold up the window.
class DemoThread : public QThread
{
public:
    DemoThread() { setObjectName(QStringLiteral("demo units")); }

    // Until the USB units are on the bus.
    void waitForUsbUnits() { m_usbPlugged.acquire(); }

protected:
    void run() override
    {
        {
            Sim::DemoUnits units;
            const QString usb = units.plugUsbUnits();
            if (usb.isEmpty())
                qCInfo(lcDemo, "Demo: an FX2 recorder, a mailbox recorder, a streaming recorder, "
                               "a deck controller and a USB recorder of the newer platform are on "
                               "the simulated USB bus.");
            else
                qCWarning(lcDemo).noquote() << "Demo: not every USB unit is there:" << usb;
            m_usbPlugged.release();

            QString network = units.startAnnouncer();
            if (network.isEmpty())
                network = units.startNetworkRecorders();
            if (network.isEmpty())
                qCInfo(lcDemo, "Demo: three network recorders (a current one, one updating "
                               "over HTTP, a legacy one updating over the block protocol) are "
                               "announced on loopback in the demo's own network.");
            else
                qCWarning(lcDemo).noquote() << "Demo: no network recorders:" << network;

            exec();
            // Off the bus first, so no unit's tunnel reaches for a page that has closed; the
            // announcer then says goodbye and the servers close.
            Sim::UsbBus::instance().reset();
        }
        qCInfo(lcDemo, "Demo: every simulated unit has ended.");
    }

private:
    QSemaphore m_usbPlugged;
};

DemoThread* s_thread = nullptr;

void stopDemo()
{
    if (!s_thread)
        return;
    s_thread->quit();
    s_thread->wait();
    delete s_thread;
    s_thread = nullptr;
}

void startDemo()
{
    s_thread = new DemoThread;
    s_thread->start();
    // The plug-ins find the units already there, as they would units plugged in before the
    // program started.
    s_thread->waitForUsbUnits();
    qAddPostRoutine(stopDemo);
}
Q_COREAPP_STARTUP_FUNCTION(startDemo)

} // namespace
