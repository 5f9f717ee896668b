// What deck controllers on USB cost the program's window. The window runs with the built
// Brindle plug-in on the simulated bus; a probe timer on the window's thread notes how late each
// of its ticks comes. For each kind of unit (healthy, slow: every stream reply ready 50 ms after
// its message, silent: the stream never answers) and each count of units, it plugs the units
// one after another and waits until the gallery lists them all (the listing phase), then
// watches the window for a few seconds while the units are polled (the steady phase). Reported
// per phase: the longest stall of the window's thread (a tick's lateness), the share of the
// phase the thread spent in stalls over 20 ms, and the USB requests per unit per
// second. Goal: no stall of the window's thread over 100 ms, whatever the unit does.
#include "pluginwindow.h"
#include "privatenetwork.h"

#include "framework/contract/devicelist.h"
#include "sim/deckcontroller/deckcontrollerunit.h"
#include "sim/deckcontroller/zynqbootimage.h"
#include "sim/usbbus/usbbus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kTickMs = 5;
constexpr int kSteadyMs = 5000;
constexpr int kListLimitMs = 120000;
constexpr qint64 kGoalMs = 100;
// Lateness under a frame is the machine's noise, not the window's thread held up.
constexpr qint64 kNoiseMs = 20;

// How late the window's thread gets to its event loop.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setInterval(kTickMs);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 late = now - m_last - qint64(kTickMs) * 1000000;
            if (late > 0) {
                m_longest = std::max(m_longest, late);
                if (late > kNoiseMs * 1000000)
                    m_stalled += late;
            }
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_stalled = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longestMs() const { return m_longest / 1e6; }
    double stalledShare() const
    {
        const qint64 total = m_clock.nsecsElapsed();
        return total > 0 ? double(m_stalled) / double(total) : 0.0;
    }
    double elapsedS() const { return m_clock.nsecsElapsed() / 1e9; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_stalled = 0;
};

struct Kind
{
    const char* name;
    Sim::DeckControllerFaults faults;
};

std::shared_ptr<Sim::DeckControllerUnit> deck(int index, const Sim::DeckControllerFaults& faults)
{
    Sim::DeckControllerUnit::DeckOptions options;
    options.uniqueId[15] = uint8_t(index);
    auto unit = std::make_shared<Sim::DeckControllerUnit>(options);
    unit->setBank(0, Sim::ZynqBootImage::make(0x30000, 1));
    unit->setDeckFaults(faults);
    return unit;
}

int steps(const std::vector<std::shared_ptr<Sim::DeckControllerUnit>>& units)
{
    int total = 0;
    for (const auto& unit : units)
        total += unit->steps();
    return total;
}

bool runOne(MainWindow& window, const Kind& kind, int count)
{
    StallProbe probe;
    std::vector<std::shared_ptr<Sim::DeckControllerUnit>> units;
    probe.start();
    for (int i = 0; i < count; ++i) {
        units.push_back(deck(i + 1, kind.faults));
        Sim::UsbBus::instance().plug(units.back());
        if (!QTest::qWaitFor([&] { return window.deviceList()->count() > i; }, kListLimitMs))
            break;
    }
    const bool listed = window.deviceList()->count() == count;
    probe.stop();
    const double listLongest = probe.longestMs();
    const double listShare = probe.stalledShare();
    const double listSeconds = probe.elapsedS();

    const int before = steps(units);
    probe.start();
    QTest::qWait(kSteadyMs);
    probe.stop();
    const double perUnit = (steps(units) - before) / probe.elapsedS() / count;

    std::printf("%-8s %2d unit(s) | listing %6.2f s, longest stall %7.1f ms, stalled %5.1f %% | "
                "steady: longest stall %7.1f ms, stalled %5.1f %%, %6.1f requests/unit/s%s\n",
                kind.name, count, listSeconds, listLongest, 100 * listShare, probe.longestMs(),
                100 * probe.stalledShare(), perUnit, listed ? "" : " (not all listed)");
    std::fflush(stdout);
    const bool met = listLongest <= kGoalMs && probe.longestMs() <= kGoalMs;
    for (const auto& unit : units)
        Sim::UsbBus::instance().unplug(unit->id());
    const bool gone =
        QTest::qWaitFor([&] { return window.deviceList()->count() == 0; }, kListLimitMs);
    QTest::qWait(200);
    return met && gone;
}

} // namespace

int main(int argc, char** argv)
{
    PrivateNetwork::enter();
    if (!PrivateNetwork::unavailable().empty())
        std::fprintf(stderr, "%s\n", PrivateNetwork::unavailable().c_str());
    qputenv("PELLWORTH_USB_BACKEND", "sim");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("PELLWORTH_BIN_DIR"))
        qputenv("PELLWORTH_BIN_DIR", PELLWORTH_BIN_DIR);
    QApplication app(argc, argv);
    if (!PluginWindow::loadBranding(QStringLiteral("PellworthBench-deckgallery"))) {
        std::fprintf(stderr, "no branding in %s/Resources\n", PELLWORTH_BIN_DIR);
        return 2;
    }

    Sim::DeckControllerFaults healthy;
    Sim::DeckControllerFaults slow;
    slow.replyDelayMs = 50;
    Sim::DeckControllerFaults silent;
    silent.streamSilent = true;
    const std::vector<Kind> kinds = {{"healthy", healthy}, {"slow", slow}, {"silent", silent}};
    std::vector<int> counts = {1, 4};
    if (argc > 1)
        counts = {std::max(1, std::atoi(argv[1]))};

    // One window throughout: a plug-in gives its family to the first window only.
    auto window = PluginWindow::open(PluginWindow::pluginFolder(QStringLiteral("Brindle")));
    window->show();
    if (!QTest::qWaitFor([&] { return window->isStarted(); }, kListLimitMs))
        return 2;
    bool met = true;
    for (const Kind& kind : kinds)
        for (int count : counts)
            met = runOne(*window, kind, count) && met;
    window->close();
    window.reset();
    Sim::UsbBus::instance().reset();
    std::printf("goal (no stall over %lld ms): %s\n", static_cast<long long>(kGoalMs),
                met ? "met" : "missed");
    return met ? 0 : 1;
}
