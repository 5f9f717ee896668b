// Times a network recorder's announcement (python3-zeroconf, sim/announcer/announcer.py) to
// its card in the program's gallery, and the same announcement to avahi-browse -r printing the
// resolved record, in a network namespace of its own where loopback is the only interface.
// avahi-browse talks to an avahi-daemon of ours on a private D-Bus system bus. Each round
// starts a fresh browser (the program's window or avahi-browse), lets it settle, then announces
// a name not seen before. Median of the rounds; goal on a quiet machine: the program at most
// 1.2 times avahi's. The first round is printed apart: its card decodes the pictures.
#include "announcer.h"
#include "pluginwindow.h"
#include "privatenetwork.h"

#include "framework/contract/devicelist.h"
#include "sim/novawebserver/novawebserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Each round times both browsers once; with 15 values the median is the 8th after sorting (index
// 7), an exact middle.
constexpr int kRounds = 15;
// The pause after a browser is up and before the announcement, so that its own start-up work falls
// outside the timed span.
constexpr int kSettleMs = 1500;
// Upper bound of every wait in waitFor, measured on the clock it is given; a wait that reaches it
// counts as failed (-1).
constexpr int kWaitMs = 30000;
// Only printed beside the measured ratio; the exit status does not depend on it.
constexpr double kGoalRatio = 1.2;

// Configuration of the private system bus; main fills %1 with the socket path in the temporary
// folder. The default policy lets every user own any name and send to or receive from any peer.
const char kDbusConfig[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Loopback only (avahi takes it when allowed by name); browsing only, nothing of the host
// published.
const char kAvahiConfig[] = R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
disable-publishing=yes
publish-addresses=no
publish-hinfo=no
publish-workstation=no
publish-domain=no
)";

// TXT record of the announcement; the round's name goes into both the unique id and the device
// name, so every round's record differs from those before.
QVariantMap novaTxt(const QString& name)
{
    return {{"product id", "be1d"},
            {"unique id", name},
            {"hw version", "100"},
            {"device name", name},
            {"internal version", "8A4C1F02"},
            {"release version", "8.4"}};
}

// Announces without blocking the event loop, so the clock runs while the window works.
void announce(Announcer& announcer, const QString& name)
{
    // The address and port are those of the web server main starts on loopback, the namespace's
    // only interface.
    announcer.registerServiceLater(name, novaTxt(name), 80, name, QStringLiteral("_http._tcp"),
                                   QStringLiteral("127.0.0.1"));
}

bool withdraw(Announcer& announcer, const QString& name)
{
    // The round only counts if the announcer reports an answer for the registration and the
    // unregistration succeeds; answered() is read first, before unregisterService runs.
    const bool registered = announcer.answered();
    return announcer.unregisterService(name, QStringLiteral("_http._tcp")) && registered;
}

// Runs the event loop until done() holds or the time is up; the milliseconds it took, or -1.
double waitFor(const std::function<bool()>& done, const QElapsedTimer& clock)
{
    // The clock is not restarted here: the result counts from wherever the caller started it.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    // Polls done() every millisecond instead of waiting on a signal, so any condition can be
    // checked while the event loop keeps working.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > kWaitMs)
            loop.quit();
    });
    poll.start();
    loop.exec();
    // done() is asked once more after the loop ends. Nanoseconds / 1e6 keeps fractions, e.g. 1 234
    // 567 ns gives 1.234567 ms.
    return done() ? clock.nsecsElapsed() / 1e6 : -1;
}

void settle()
{
    QEventLoop loop;
    // A nested event loop rather than a sleep, so that the browser's queued events are handled
    // while settling.
    QTimer::singleShot(kSettleMs, &loop, &QEventLoop::quit);
    loop.exec();
}

double programRound(Announcer& announcer, const QString& name)
{
    // Each round opens a fresh window on the Quenby plug-in folder.
    auto window = PluginWindow::open(PluginWindow::pluginFolder(QStringLiteral("Quenby")),
                                     MainWindow::Options());
    window->show();
    QElapsedTimer clock;
    clock.start();
    // This clock only bounds the wait for start-up; it is restarted after settle, so the span
    // returned runs from the announcement to the card.
    if (waitFor([&] { return window->isStarted(); }, clock) < 0)
        return -1;
    settle();
    clock.restart();
    announce(announcer, name);
    // Exactly one listed device means the card of this round's name; every earlier name was
    // withdrawn at the end of its own round.
    const double ms = waitFor([&] { return window->deviceList()->count() == 1; }, clock);
    // A failed withdrawal gives -1 even when the card appeared.
    return withdraw(announcer, name) ? ms : -1;
}

double avahiRound(Announcer& announcer, const QString& name, const QProcessEnvironment& environment)
{
    // -r resolves each service found, -p prints one semicolon-separated line per event.
    QProcess browse;
    browse.setProcessEnvironment(environment);
    browse.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bool resolved = false;
    // canReadLine leaves a partial line buffered until its end arrives. Only a resolved line ("="
    // first) for this round's name counts; lines for other events or other names are ignored.
    QObject::connect(&browse, &QProcess::readyReadStandardOutput, [&] {
        while (browse.canReadLine()) {
            const QList<QByteArray> fields = browse.readLine().split(';');
            // "=;lo;IPv4;<name>;<type>;local;<host>;<address>;<port>;<txt>"
            if (fields.size() > 7 && fields[0] == "=" && fields[3] == name.toUtf8())
                resolved = true;
        }
    });
    browse.start(QStringLiteral("avahi-browse"),
                 {QStringLiteral("-r"), QStringLiteral("-p"), QStringLiteral("_http._tcp")});
    // If avahi-browse cannot be started the round gives -1, which main reports as a failed round.
    if (!browse.waitForStarted(5000))
        return -1;
    settle();
    // Started after settle, just before the announcement, as in programRound, so both spans cover
    // the same steps.
    QElapsedTimer clock;
    clock.start();
    announce(announcer, name);
    const double ms = waitFor([&] { return resolved; }, clock);
    // Killed and waited for, so the process has exited before the QProcess is destroyed at the end
    // of the scope.
    browse.kill();
    browse.waitForFinished(5000);
    return withdraw(announcer, name) ? ms : -1;
}

// Needs at least one value; for an even count it takes the upper of the two middle ones.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The daemon's output is forwarded to the bench's own. After the process starts, the event loop
// runs until ready() holds, up to kWaitMs, on a clock started here.
bool startDaemon(QProcess& process, const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment, const std::function<bool()>& ready)
{
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return false;
    QElapsedTimer clock;
    clock.start();
    return waitFor(ready, clock) >= 0;
}

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // A termination request first, so the daemon can shut down; kill only if it has not exited
    // after 5 s.
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(1000);
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: nothing of the bench leaves the machine.
    PrivateNetwork::enter();
    // A non-empty text means the private network could not be entered; the bench stops before
    // starting anything.
    if (!PrivateNetwork::unavailable().empty()) {
        std::fprintf(stderr, "%s\n", PrivateNetwork::unavailable().c_str());
        return 1;
    }
    // These two defaults apply only when the variables are unset, so the caller can override them;
    // the sandbox setting below is set every time.
    if (qEnvironmentVariableIsEmpty("PELLWORTH_BIN_DIR"))
        qputenv("PELLWORTH_BIN_DIR", PELLWORTH_BIN_DIR);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt needs this attribute before the QApplication is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (!PluginWindow::loadBranding(QStringLiteral("PellworthBench-announcement"))) {
        std::fprintf(stderr, "no branding in %s/Resources\n", PELLWORTH_BIN_DIR);
        return 1;
    }

    // The folder and the files written into it are removed when dir goes out of scope at the end
    // of main.
    QTemporaryDir dir;
    const QString busPath = dir.filePath(QStringLiteral("system_bus_socket"));
    QFile dbusConfig(dir.filePath(QStringLiteral("dbus.conf")));
    QFile avahiConfig(dir.filePath(QStringLiteral("avahi-daemon.conf")));
    if (!dir.isValid() || !dbusConfig.open(QIODevice::WriteOnly) ||
        !avahiConfig.open(QIODevice::WriteOnly))
        return 1;
    // Fills %1 of the listen address with the socket path.
    dbusConfig.write(QString::fromLatin1(kDbusConfig).arg(busPath).toUtf8());
    avahiConfig.write(kAvahiConfig);
    dbusConfig.close();
    avahiConfig.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points avahi-daemon, avahi-browse and the readiness check at the private bus, not the
    // host's.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), "unix:path=" + busPath);
    QProcess dbus;
    QProcess avahi;
    // Ready as soon as the bus's socket file exists.
    if (!startDaemon(dbus, QStringLiteral("dbus-daemon"),
                     {"--config-file=" + dbusConfig.fileName(), QStringLiteral("--nofork"),
                      QStringLiteral("--nopidfile")},
                     environment, [&] { return QFile::exists(busPath); })) {
        std::fprintf(stderr, "dbus-daemon did not start (is dbus installed?)\n");
        return 1;
    }
    // avahi-daemon --check exits with 0 once a daemon is running; each poll of waitFor starts one
    // check and waits up to 2 s for it.
    const auto avahiUp = [&] {
        QProcess check;
        check.setProcessEnvironment(environment);
        check.start(QStringLiteral("avahi-daemon"), {QStringLiteral("--check")});
        return check.waitForFinished(2000) && check.exitCode() == 0;
    };
    // Runs the daemon as the bench's own user, outside a chroot and without resource limits, with
    // the configuration file written above.
    if (!startDaemon(avahi, QStringLiteral("avahi-daemon"),
                     {"--file=" + avahiConfig.fileName(), QStringLiteral("--no-drop-root"),
                      QStringLiteral("--no-chroot"), QStringLiteral("--no-rlimits")},
                     environment, avahiUp)) {
        std::fprintf(stderr, "avahi-daemon did not start (is avahi-daemon installed?)\n");
        stop(dbus);
        return 1;
    }

    NovaWebServer server; // the card's resolve checks that port 80 answers
    Announcer announcer;
    // announcer.start() returns a text that is empty on success. Both must be ready before any
    // round.
    if (!server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 80) ||
        !announcer.start().isEmpty()) {
        std::fprintf(stderr, "port 80 or the announcer (python3-zeroconf) not available\n");
        stop(avahi);
        stop(dbus);
        return 1;
    }

    std::vector<double> program;
    std::vector<double> reference;
    // Separate name prefixes per browser and the round number give a name not seen before in every
    // announcement.
    for (int round = 0; round < kRounds; ++round) {
        const double p = programRound(announcer, QStringLiteral("benchp%1").arg(round));
        const double a = avahiRound(announcer, QStringLiteral("bencha%1").arg(round), environment);
        std::printf("  round %d: program %8.1f ms, avahi-browse -r %8.1f ms\n", round + 1, p, a);
        std::fflush(stdout);
        // The round's line is printed first; a failure in either browser ends the bench with
        // status 1 after both daemons are stopped.
        if (p < 0 || a < 0) {
            std::fprintf(stderr, "round %d: no card or no resolved record within %d ms\n",
                         round + 1, kWaitMs);
            stop(avahi);
            stop(dbus);
            return 1;
        }
        program.push_back(p);
        reference.push_back(a);
    }
    stop(avahi);
    stop(dbus);

    const double p = median(program);
    const double a = median(reference);
    std::printf("Announcement to card, median of %d\n", kRounds);
    // The ratio is the program's median over avahi-browse's median; above 1 the program is slower.
    std::printf("  program %8.1f ms, avahi-browse -r %8.1f ms: ratio %.2f (goal <= %.1f)\n", p, a,
                p / a, kGoalRatio);
    // The plug-in stays loaded, so only the first card decodes the product's pictures.
    std::printf("First round, pictures not yet decoded\n");
    // The first round's values, which are also part of the medians above.
    std::printf("  program %8.1f ms, avahi-browse -r %8.1f ms: ratio %.2f\n", program[0],
                reference[0], program[0] / reference[0]);
    return 0;
}
