// The REST configuration-server device against the simulated recorder's web server on loopback.
#include "answeringrestdevice.h"
#include "loopbacknovadevice.h"
#include "sim/novawebserver/novawebserver.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// Every test gets a new NovaWebServer on loopback and a new temporary folder, because init runs
// before each one. Each builds its device through connect(), then checks what the server logged,
// the device's state and poll timer, and the messages the device recorded.
class TestRestDevice : public QObject
{
    Q_OBJECT

private:
    // 256 KiB, set on the device by the limit test; its rows sit at exactly this size and one byte
    // over.
    static constexpr int kTestLimit = 256 * 1024;
    // Taken from the device class, so the redirect test's heartbeat count follows whatever the
    // device uses.
    static constexpr int kMaxFailures = VornOSRESTConfigurationServerDevice::kMaxHeartbeatFailures;

    // Within this class connect() means this helper. It reaches the server's current port through
    // a loopback potential device, Ethernet unless a type is given. Downloaded logs go to the
    // test's folder.
    std::shared_ptr<AnsweringRestDevice> connect(int type = PotentialDevice::kEthernet)
    {
        auto potential = std::make_shared<LoopbackNovaDevice>(m_server->port(), type);
        auto device = std::make_shared<AnsweringRestDevice>(nullptr, potential);
        device->folder = m_folder->path();
        return device;
    }

    // Replaced by each init, which destroys the previous test's server and folder.
    std::unique_ptr<NovaWebServer> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<NovaWebServer>();
        // The port is read back by connect(), so whatever port listen picks is used.
        QVERIFY(m_server->listen());
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

    // Built from the port alone: the loopback address, the admin path, and API paths under
    // /admin/api. resolveRequests of 0 shows that building these addresses asked the loopback
    // device for no resolution.
    void addressesOfALoopbackDevice()
    {
        auto device = connect(PotentialDevice::kUsb);
        const QString port = QString::number(m_server->port());
        QCOMPARE(device->adminUrl().toString(), "http://127.0.0.1:" + port + "/admin/");
        QCOMPARE(device->apiUrl("/v1/heartBeat").toString(),
                 "http://127.0.0.1:" + port + "/admin/api/v1/heartBeat");
        QCOMPARE(device->description(), "WebView via USB, 127.0.0.1:" + port);
        QCOMPARE(std::static_pointer_cast<LoopbackNovaDevice>(device->potentialDevice())
                     ->resolveRequests,
                 0);
    }

    void connectedWithinASecondOfTheHeartbeatAnswering()
    {
        // Late answers are aborted, so the device stays connecting until the server keeps up.
        m_server->setMode(NovaWebServer::Mode::Delay);
        // Two seconds is longer than the device waits for an answer, so every heartbeat is aborted
        // while this delay holds.
        m_server->setDelayMs(2000);
        auto device = connect();
        QSignalSpy states(device.get(), &ConnectedDevice::connectionStateChanged);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->count("GET", "/admin/api/v1/heartBeat") >= 2, 10000);
        QCOMPARE(device->state(), int(Connecting));
        // Asked again every half second while connecting: the first answer in time connects.
        QCOMPARE(device->pollTimer()->interval(), 500);

        m_server->setMode(NovaWebServer::Mode::Normal);
        QTRY_COMPARE_WITH_TIMEOUT(device->state(), int(Connected), 10000);
        // Exactly one state change: straight from Connecting to Connected, with nothing in
        // between.
        QCOMPARE(states.count(), 1);
        // Once connected, heartbeats slow to one a second.
        QTRY_COMPARE(device->pollTimer()->interval(), 1000);
    }

    void interruptedAfterTheHeartbeatStops_data()
    {
        QTest::addColumn<NovaWebServer::Mode>("mode");
        QTest::newRow("refused") << NovaWebServer::Mode::Refuse;
        QTest::newRow("server error") << NovaWebServer::Mode::Fail;
        QTest::newRow("too late") << NovaWebServer::Mode::Delay;
    }

    void interruptedAfterTheHeartbeatStops()
    {
        QFETCH(NovaWebServer::Mode, mode);
        auto device = connect();
        QTRY_COMPARE_WITH_TIMEOUT(device->state(), int(Connected), 2000);

        // Five seconds makes the "too late" row fail by timeout, while the other rows fail at
        // once.
        m_server->setDelayMs(5000);
        m_server->setMode(mode);
        // Four failures in a row keep the state; the fifth interrupts.
        QTRY_COMPARE_WITH_TIMEOUT(device->heartbeatFailures(), 4, 8000);
        // Checked right after the fourth failure, before the next heartbeat can fail.
        QCOMPARE(device->state(), int(Connected));
        QTRY_COMPARE_WITH_TIMEOUT(device->state(), int(Interrupted), 3000);
        // Back to half-second heartbeats while interrupted, as when connecting.
        QTRY_COMPARE(device->pollTimer()->interval(), 500);

        // Heartbeats go on, and one answer restores the connection.
        m_server->setMode(NovaWebServer::Mode::Normal);
        QTRY_COMPARE_WITH_TIMEOUT(device->state(), int(Connected), 2000);
        // One good answer resets the failure count as well as the state.
        QCOMPARE(device->heartbeatFailures(), 0);
    }

    void downloadedLogEqualsTheServedBytes()
    {
        // 300 KiB of random bytes from a fixed seed, so every run compares the same content and
        // every byte value, zero included, must survive the download.
        QByteArray served(300 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(28);
        for (char& c : served)
            c = char(generator.bounded(256));
        m_server->setCrashlogs(served);
        auto device = connect();
        QSignalSpy saved(device.get(), &VornOSRESTConfigurationServerDevice::crashlogsSaved);
        device->downloadCrashlogs();
        QVERIFY(saved.wait(5000));

        const QString path = saved.first().first().toString();
        // The saved name is DiagnosticLogs-, eight digits, a dash, six digits and .enc, in the
        // device's folder.
        QVERIFY(QRegularExpression("/DiagnosticLogs-\\d{8}-\\d{6}\\.enc$").match(path).hasMatch());
        QCOMPARE(QFileInfo(path).absolutePath(), m_folder->path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == served);
        // Success is reported once, as an Information message naming the same path the signal
        // carried.
        QCOMPARE(device->messages.size(), 1);
        QCOMPARE(device->messages.first().icon, QMessageBox::Information);
        QCOMPARE(device->messages.first().text,
                 QStringLiteral("Diagnostic logs downloaded to: '%1'.").arg(path));
    }

    void failedDownloadsAreNeverReportedAsSaved_data()
    {
        QTest::addColumn<bool>("serverFails");
        QTest::addColumn<QString>("text");
        QTest::newRow("server error")
            << true << QStringLiteral("Failed to download diagnostic logs from device.");
        QTest::newRow("folder missing") << false << QStringLiteral("Failed to write");
    }

    // Either way the user gets one Critical message, crashlogsSaved is never emitted, and no file
    // is left in the folder.
    void failedDownloadsAreNeverReportedAsSaved()
    {
        QFETCH(bool, serverFails);
        QFETCH(QString, text);
        m_server->setCrashlogs("log bytes");
        auto device = connect();
        if (serverFails)
            m_server->setMode(NovaWebServer::Mode::Fail);
        else
            device->folder = m_folder->filePath("missing/folder");
        QSignalSpy saved(device.get(), &VornOSRESTConfigurationServerDevice::crashlogsSaved);
        device->downloadCrashlogs();
        QTRY_COMPARE_WITH_TIMEOUT(device->messages.size(), 1, 5000);
        QCOMPARE(device->messages.first().icon, QMessageBox::Critical);
        QCOMPARE(device->messages.first().title, QStringLiteral("Diagnostic Log Download"));
        QVERIFY(device->messages.first().text.startsWith(text));
        QCOMPARE(saved.count(), 0);
        // Lists files only, so the missing subfolder could not show up here even if it existed.
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList());
    }

    void logsBeyondTheLimitAreStoppedAndLeaveNoFile_data()
    {
        QTest::addColumn<int>("served");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<bool>("saved");
        QTest::newRow("exactly the limit") << kTestLimit << false << true;
        QTest::newRow("one byte over") << kTestLimit + 1 << false << false;
        QTest::newRow("endless") << 0 << true << false;
    }

    // Each row ends with exactly one message. At exactly 262144 bytes the log is saved whole; at
    // 262145, or with an endless stream, it is stopped and no file is left.
    void logsBeyondTheLimitAreStoppedAndLeaveNoFile()
    {
        QFETCH(int, served);
        QFETCH(bool, endless);
        QFETCH(bool, saved);
        m_server->setCrashlogs(QByteArray(served, 'L'));
        m_server->setEndlessCrashlogs(endless);
        auto device = connect();
        device->setCrashlogLimit(kTestLimit);
        QSignalSpy savedSpy(device.get(), &VornOSRESTConfigurationServerDevice::crashlogsSaved);
        device->downloadCrashlogs();
        QTRY_COMPARE_WITH_TIMEOUT(device->messages.size(), 1, 8000);
        QCOMPARE(savedSpy.count(), saved ? 1 : 0);
        const QStringList files = QDir(m_folder->path()).entryList(QDir::Files);
        if (saved) {
            QCOMPARE(files.size(), 1);
            // The saved file is the full limit, with no byte cut off.
            QCOMPARE(QFileInfo(m_folder->filePath(files.first())).size(), qint64(kTestLimit));
            return;
        }
        QCOMPARE(files, QStringList());
        QCOMPARE(device->messages.first().icon, QMessageBox::Critical);
        QCOMPARE(device->messages.first().text,
                 QStringLiteral("Diagnostic logs from device exceed 256 KiB; download stopped."));
    }

    void redirectsToAnotherHostAreNotFollowed()
    {
        NovaWebServer elsewhere;
        QVERIFY(elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        elsewhere.setCrashlogs("log bytes from elsewhere");
        // Every answer from the main server redirects to the server on 127.0.0.2.
        m_server->setRedirect("http://127.0.0.2:" + QByteArray::number(elsewhere.port()));
        auto device = connect();
        QSignalSpy states(device.get(), &ConnectedDevice::connectionStateChanged);
        // Redirected heartbeats count as failures, so the device goes from Connecting to
        // Interrupted after at least kMaxFailures of them.
        QTRY_COMPARE_WITH_TIMEOUT(device->state(), int(Interrupted), 8000);
        QVERIFY(m_server->count("GET", "/admin/api/v1/heartBeat") >= kMaxFailures);

        QSignalSpy saved(device.get(), &VornOSRESTConfigurationServerDevice::crashlogsSaved);
        device->downloadCrashlogs();
        QTRY_COMPARE_WITH_TIMEOUT(device->messages.size(), 1, 5000);
        QCOMPARE(device->messages.first().text,
                 QStringLiteral("Failed to download diagnostic logs from device."));
        QCOMPARE(saved.count(), 0);
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList());
        // One crashlogs request, not repeated at the redirect target, and the empty log of the
        // other server confirms nothing reached it.
        QCOMPARE(m_server->count("GET", "/admin/api/v1/crashlogs"), 1);
        // No state change the device emitted was ever Connected.
        for (const QList<QVariant>& arguments : states)
            QVERIFY(arguments.at(0).value<ConnectionState>() != Connected);
        QVERIFY(elsewhere.log().isEmpty());
    }

    void eraseSendsDeleteOnlyWhenConfirmed()
    {
        m_server->setCrashlogs("log bytes");
        auto device = connect();
        device->answerYes = false;
        device->eraseCrashlogs();
        // Gives a DELETE time to arrive, so the zero count below shows none was sent.
        QTest::qWait(300);
        QCOMPARE(m_server->count("DELETE", "/admin/api/v1/crashlogs"), 0);
        QVERIFY(device->messages.isEmpty());

        device->answerYes = true;
        device->eraseCrashlogs();
        QTRY_COMPARE_WITH_TIMEOUT(device->messages.size(), 1, 5000);
        QCOMPARE(m_server->count("DELETE", "/admin/api/v1/crashlogs"), 1);
        // The server's stored logs are cleared by the confirmed DELETE.
        QCOMPARE(m_server->crashlogs(), QByteArray());
        QCOMPARE(device->messages.first().text, QStringLiteral("Diagnostic logs erased."));

        m_server->setMode(NovaWebServer::Mode::Fail);
        device->eraseCrashlogs();
        // The failed erase adds a second message, a Critical one.
        QTRY_COMPARE_WITH_TIMEOUT(device->messages.size(), 2, 5000);
        QCOMPARE(device->messages.last().icon, QMessageBox::Critical);
        QCOMPARE(device->messages.last().text,
                 QStringLiteral("Failed to erase diagnostic logs from device."));
    }

    void onlyWebAddressesOpenInTheDesktop_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("http") << QUrl("http://example.invalid/help") << true;
        // The upper-case scheme still opens, so the scheme check ignores case.
        QTest::newRow("https") << QUrl("HTTPS://example.invalid/") << true;
        QTest::newRow("file") << QUrl("file:///etc/passwd") << false;
        QTest::newRow("program") << QUrl("ssh://example.invalid") << false;
        QTest::newRow("empty") << QUrl() << false;
    }

    void onlyWebAddressesOpenInTheDesktop()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, opens);
        auto device = connect();
        // Each refused row logs this warning, and the test expects it.
        if (!opens)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^Invalid URL specified to open: "));
        device->openUrl(url);
        // opened records what the device handed to the desktop: the URL itself, or nothing.
        QCOMPARE(device->opened, opens ? QList<QUrl>{url} : QList<QUrl>{});
    }
};

QTEST_MAIN(TestRestDevice)
#include "tst_restdevice.moc"
