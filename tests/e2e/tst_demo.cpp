#include "privatenetwork.h"
#include "xvfbdisplay.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

namespace {

// Generous: the sanitizers slow the web engine's start.
constexpr int kWaitMs = 90000;
// What ends with the program ends within moments of it.
constexpr int kEndMs = 30000;

// Why the test has no X server, empty when it has one.
std::string& displayFailure()
{
    static std::string reason;
    return reason;
}
XvfbDisplay& display()
{
    static XvfbDisplay server;
    return server;
}

// The card of each kind of unit the demo puts in front of the program, by the name it shows.
const QStringList kCards = {"Kestrel Bench", "Kestrel Bench UHD", "Kestrel Bench Lite",
                            "Alder",         "Kestrel Alder One", "Stage net1",
                            "Stage http1",   "Stage legacy1"};

// The test's own X client: the program's windows, their pictures, and the close a window
// manager asks for.
class XClient
{
public:
    explicit XClient(const std::string& name)
    {
        m_connection = xcb_connect(name.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_pid = atom("_NET_WM_PID");
        m_protocols = atom("WM_PROTOCOLS");
        m_delete = atom("WM_DELETE_WINDOW");
    }
    ~XClient() { xcb_disconnect(m_connection); }

    bool isConnected() const { return m_root != 0; }

    // The shown top-level windows of this process.
    QList<xcb_window_t> windowsOf(qint64 pid)
    {
        QList<xcb_window_t> windows;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return windows;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (shown && windowPid(children[i]) == pid)
                windows.append(children[i]);
        }
        free(tree);
        return windows;
    }

    QRect geometry(xcb_window_t window)
    {
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        QRect rect;
        if (reply)
            rect = QRect(reply->x, reply->y, reply->width, reply->height);
        free(reply);
        return rect;
    }

    // As a window manager passes on the window's close button.
    void askToClose(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = m_protocols;
        event.data.data32[0] = m_delete;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return result;
    }

    qint64 windowPid(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pid, XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        qint64 pid = -1;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            pid = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        free(reply);
        return pid;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pid = XCB_ATOM_NONE;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_delete = XCB_ATOM_NONE;
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where each thread of a process stands, as gdb reads it: for a run whose program stalls.
QString threadStacks(qint64 pid)
{
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(QStringLiteral("gdb"),
              {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"),
               QStringLiteral("-ex"), QStringLiteral("thread apply all bt 40")});
    if (!gdb.waitForFinished(60000)) {
        gdb.kill();
        gdb.waitForFinished();
    }
    const QString stacks = QString::fromLocal8Bit(gdb.readAll());
    return stacks.isEmpty() ? QStringLiteral("(no stacks: ") + gdb.errorString() + ')' : stacks;
}

QString networkOf(const QString& process)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(process));
}

// Every process that is not the X server and has this test for its parent: the demo's own, and
// anything it left behind, which comes to the test as it is the subreaper of its descendants.
// Also every process still in that network. Those that have ended are reaped.
QStringList leftOverProcesses(const QString& network)
{
    QStringList found;
    const QString self = QString::number(::getpid());
    const QString server = QString::number(display().pid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number || pid == self || pid == server)
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The parent is the second field after the command's closing parenthesis.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        const bool child = fields.size() > 1 && fields.at(1) == self.toLatin1();
        if (child && fields.at(0) == "Z") {
            ::waitpid(pid.toInt(), nullptr, WNOHANG);
            continue;
        }
        if (child || networkOf(pid) == network)
            found << pid + QLatin1Char(' ') + QString::fromUtf8(stat.left(stat.indexOf(')') + 1));
    }
    return found;
}

// The sockets open in the network namespace behind this descriptor, as its /proc/net tables
// list them: listening TCP sockets, UDP sockets and local sockets.
QStringList socketsIn(int networkFd)
{
    QStringList sockets;
    // The namespace is the calling thread's own: a thread of its own enters it.
    std::thread reader([&] {
        if (::setns(networkFd, CLONE_NEWNET) != 0) {
            sockets << QStringLiteral("cannot enter the network: ") + strerror(errno);
            return;
        }
        for (const char* table : {"tcp", "tcp6"}) {
            const QList<QByteArray> lines =
                readFile(QStringLiteral("/proc/thread-self/net/") + table).split('\n');
            for (const QByteArray& line : lines.mid(1)) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() > 3 && fields.at(3) == "0A")
                    sockets << QString::fromLatin1(table) + " listening " + fields.at(1);
            }
        }
        for (const char* table : {"udp", "udp6", "unix"}) {
            const QList<QByteArray> lines =
                readFile(QStringLiteral("/proc/thread-self/net/") + table).split('\n');
            for (const QByteArray& line : lines.mid(1)) {
                if (!line.trimmed().isEmpty())
                    sockets << QString::fromLatin1(table) + ' ' + line.simplified();
            }
        }
    });
    reader.join();
    return sockets;
}

} // namespace

// The demo as a person starts it: bin/pellworth-demo, the built program with its three
// plug-ins, on an X server (the test's own Xvfb). It shows a card for each kind of unit, and
// once ended, by its window's close or by Ctrl-C, nothing of it runs or listens any more. The
// gallery's picture lands in PELLWORTH_SCREENSHOT_DIR.
class TestDemo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void demoShowsEveryKindAndLeavesNothing_data();
    void demoShowsEveryKindAndLeavesNothing();
    void launcherStartsTheProgramWhateverLddSays_data();
    void launcherStartsTheProgramWhateverLddSays();
};

void TestDemo::initTestCase()
{
    if (!displayFailure().empty())
        SKIP_OR_FAIL_IN_CI("no X server: " + displayFailure());
    SKIP_WITHOUT_PRIVATE_NETWORK();
    QVERIFY(
        QFileInfo(qEnvironmentVariable("PELLWORTH_BIN_DIR") + "/pellworth-demo").isExecutable());
}

void TestDemo::demoShowsEveryKindAndLeavesNothing_data()
{
    QTest::addColumn<bool>("byWindow");
    QTest::newRow("window closed") << true;
    QTest::newRow("ctrl-c") << false;
}

void TestDemo::demoShowsEveryKindAndLeavesNothing()
{
    QFETCH(bool, byWindow);
    // A user of its own: no other copy of the program shares its single-instance guard or
    // its settings.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("runtime")));
    QFile::setPermissions(home.path() + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display().name()));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + "/runtime");
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + "/config");
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("pellworth.host.debug=true"));

    QProcess demo;
    demo.setProcessEnvironment(environment);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    // Its own process group, as a terminal's job: Ctrl-C reaches the whole group.
    demo.setChildProcessModifier([] { ::setpgid(0, 0); });
    QByteArray log;
    connect(&demo, &QProcess::readyRead, this, [&] {
        const QByteArray output = demo.readAll();
        log += output;
        fputs(output.constData(), stderr);
    });
    demo.start(qEnvironmentVariable("PELLWORTH_BIN_DIR") + "/pellworth-demo", {});
    QVERIFY(demo.waitForStarted(10000));
    const QString pid = QString::number(demo.processId());
    // A check that fails on the way ends the whole job, as a closed terminal would.
    const auto endJob = qScopeGuard([&demo] {
        if (demo.state() != QProcess::NotRunning) {
            ::kill(-pid_t(demo.processId()), SIGKILL);
            demo.waitForFinished(10000);
        }
    });

    // A card of each kind, each once.
    const auto cardsAdded = [&log](const QString& name) {
        return QString::fromUtf8(log).count(QStringLiteral("Card added: ") + name +
                                            QStringLiteral(" ("));
    };
    const auto missingCards = [&] {
        QStringList missing;
        for (const QString& name : kCards)
            if (cardsAdded(name) == 0)
                missing << name;
        return missing;
    };
    const auto ended = [&demo] { return demo.state() == QProcess::NotRunning; };
    QTest::qWaitFor([&] { return missingCards().isEmpty() || ended(); }, kWaitMs);
    QVERIFY2(!ended(), qPrintable(QStringLiteral("the demo ended by itself, exit code %1")
                                      .arg(demo.exitCode())));
    // A failure message is cut short: the stacks go to the log whole.
    if (!missingCards().isEmpty())
        fputs(qPrintable("The program's threads, with cards missing:\n" +
                         threadStacks(demo.processId())),
              stderr);
    QVERIFY2(missingCards().isEmpty(),
             qPrintable("no card for " + missingCards().join(QStringLiteral(", "))));
    for (const QString& name : kCards)
        QCOMPARE(cardsAdded(name), 1);
    QVERIFY2(!log.contains("Card removed"), log.constData());

    // It runs in a network of its own, where the network recorders listen.
    const QString network = networkOf(pid);
    QVERIFY(!network.isEmpty());
    QVERIFY(network != networkOf(QStringLiteral("self")));
    const int networkFd =
        ::open(QFile::encodeName(QStringLiteral("/proc/%1/ns/net").arg(pid)).constData(),
               O_RDONLY | O_CLOEXEC);
    QVERIFY(networkFd >= 0);
    const auto closeNetwork = qScopeGuard([networkFd] { ::close(networkFd); });
    // 127.0.0.1:80 and 127.0.0.6:80.
    const QStringList open = socketsIn(networkFd);
    QVERIFY2(open.contains(QStringLiteral("tcp listening 0100007F:0050")),
             qPrintable(open.join('\n')));
    QVERIFY2(open.contains(QStringLiteral("tcp listening 0600007F:0050")),
             qPrintable(open.join('\n')));

    // The gallery, as the screen shows it.
    XClient x(display().name());
    QVERIFY(x.isConnected());
    QVERIFY(QTest::qWaitFor([&] { return !x.windowsOf(demo.processId()).isEmpty(); }, kWaitMs));
    const QRect frame = x.geometry(x.windowsOf(demo.processId()).first());
    QTest::qWait(500);
    const QImage picture = QGuiApplication::primaryScreen()
                               ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                               .toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height() && colours.size() < 32; y += 7)
        for (int x = 0; x < picture.width() && colours.size() < 32; x += 7)
            colours.insert(picture.pixel(x, y));
    QVERIFY2(colours.size() >= 8, "the screen shows nothing of the window");
    const QString folder = qEnvironmentVariable("PELLWORTH_SCREENSHOT_DIR", QDir::currentPath());
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(picture.save(folder + QStringLiteral("/demo-gallery-%1.png")
                                      .arg(QString::fromLatin1(QTest::currentDataTag())
                                               .replace(QLatin1Char(' '), QLatin1Char('-')))));

    if (byWindow) {
        for (xcb_window_t window : x.windowsOf(demo.processId()))
            x.askToClose(window);
    } else {
        QVERIFY(::kill(-pid_t(demo.processId()), SIGINT) == 0);
    }
    QVERIFY(demo.waitForFinished(kWaitMs));
    QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(demo.exitCode(), 0);

    // Nothing of it runs, and nothing is open in its network.
    if (!QTest::qWaitFor([&] { return leftOverProcesses(network).isEmpty(); }, kEndMs)) {
        const QStringList left = leftOverProcesses(network);
        // Not to be left behind by the test either.
        for (const QString& process : left)
            ::kill(process.section(QLatin1Char(' '), 0, 0).toInt(), SIGKILL);
        QFAIL(qPrintable("still running:\n" + left.join(QLatin1Char('\n'))));
    }
    QVERIFY2(QTest::qWaitFor([&] { return socketsIn(networkFd).isEmpty(); }, kEndMs),
             qPrintable("still open:\n" + socketsIn(networkFd).join(QLatin1Char('\n'))));
}

void TestDemo::launcherStartsTheProgramWhateverLddSays_data()
{
    QTest::addColumn<QString>("ldd");
    QTest::addColumn<QString>("runtime");
    const QString runtime = QStringLiteral("/nonexistent/libasan.so.8");
    // The sanitizer's runtime named first, then a long list still being written when the
    // launcher has what it wants.
    QTest::newRow("runtime listed early")
        << "echo '\tlibasan.so.8 => " + runtime +
               " (0x1)'; sleep 0.3; for i in $(seq 1 2000); do echo \"\tlib$i.so => /x (0x1)\"; done"
        << runtime;
    QTest::newRow("no runtime") << QStringLiteral("echo '\tlibc.so.6 => /x (0x1)'") << QString();
    QTest::newRow("ldd fails") << QStringLiteral("exit 1") << QString();
}

// The launcher reaches the program however ldd answers, and puts the sanitizer's runtime it
// names first among the preloaded libraries.
void TestDemo::launcherStartsTheProgramWhateverLddSays()
{
    QFETCH(QString, ldd);
    QFETCH(QString, runtime);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto script = [&](const QString& name, const QString& body) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    };
    QVERIFY(QFile::copy(qEnvironmentVariable("PELLWORTH_BIN_DIR") + "/pellworth-demo",
                        dir.filePath("pellworth-demo")));
    // The program as the launcher finds it beside itself: it tells what it was given.
    script(QStringLiteral("Pellworth"), QStringLiteral("echo \"preload: $LD_PRELOAD\""));
    script(QStringLiteral("ldd"), ldd);
    QVERIFY(QFile(dir.filePath("libpellworthdemo.so")).open(QIODevice::WriteOnly));

    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), dir.path() + ":" + environment.value("PATH"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("LD_PRELOAD"));
    launcher.setProcessEnvironment(environment);
    launcher.start(dir.filePath("pellworth-demo"), {});
    QVERIFY(launcher.waitForFinished(kEndMs));
    const QString output = QString::fromUtf8(launcher.readAllStandardOutput());
    QCOMPARE(launcher.exitCode(), 0);
    // The empty stand-in library cannot be loaded; the loader's complaint does not matter.
    const QString demoLibrary = dir.filePath("libpellworthdemo.so");
    QCOMPARE(output.trimmed(), "preload: " + (runtime.isEmpty() ? demoLibrary
                                                                 : runtime + ' ' + demoLibrary));
}

int main(int argc, char** argv)
{
    // Whatever the demo leaves running comes to the test when its parent ends.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Before any thread starts: the test and its X server stay off the machine's network, and
    // the server is forked from a process of one thread.
    PrivateNetwork::enter();
    displayFailure() = display().start();
    if (displayFailure().empty()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", QByteArray::fromStdString(display().name()));
        // The demo it starts has it too.
        qputenv("DBUS_SESSION_BUS_ADDRESS", XvfbDisplay::kNoSessionBus);
    } else {
        // Room for the test to say why it cannot run.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    TestDemo test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_demo.moc"
