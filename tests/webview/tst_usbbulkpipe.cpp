/*
 * Tests the USB tunnel's bulk pipe and its work queue against ScriptedInterface, which plays the
 * device's side of the USB link. Each pipe test builds a USBBulkPipeInterface over that interface,
 * calls setUp, then posts sends whose completions land in an Outcome. Host output is checked
 * through the writes the interface recorded. Device input is queued with deliver for bulk reads,
 * or with answer for control polls. The pipe reports what it parsed to RecordingSink as one text
 * line per event, and the sink locks because those calls come from the pipe's work thread. The
 * last three tests drive USBTunnelWorkQueue alone through post, postAfter, stop and isWorkThread.
 */
#include "plugins/webview/transport/usbbulkpipeinterface.h"
#include "plugins/webview/transport/usbtunnelmessage.h"
#include "plugins/webview/transport/usbtunnelworkqueue.h"

#include <QtTest>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

using CVN::USBTunnelMessage;
using CVN::USBTunnelMessageReader;
using CVN::AbstractUSB::kUSBAborted;
using CVN::AbstractUSB::kUSBFailure;
using CVN::AbstractUSB::kUSBSuccess;
using CVN::AbstractUSB::USBPipe;
using CVN::AbstractUSB::USBResult;
using CVN::USBTunnel::USBBulkPipeInterface;
using CVN::USBTunnel::USBTunnelWorkQueue;

namespace {

// Bounds every timed wait in the file, and also caps how long waitForHeldWrite waits.
constexpr int kWaitMs = 20000;

// Events the pipe hands on, one line each; read and written under a lock since the pipe
// reports on its work thread.
class RecordingSink : public USBTunnelMessageReader::Sink
{
public:
    QStringList events() const
    {
        // Returns a copy taken under the lock, so the test thread gets a consistent snapshot while
        // the work thread keeps appending.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    QByteArray payload() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_payload;
    }
    void connectionOpened(uint16_t id) override { add(QStringLiteral("opened %1").arg(id)); }
    void tokensReceived(uint16_t id, uint64_t count) override
    {
        add(QStringLiteral("tokens %1 %2").arg(id).arg(count));
    }
    void connectionClosed(uint16_t id, uint16_t error) override
    {
        add(QStringLiteral("closed %1 %2").arg(id).arg(error));
    }
    bool payloadBegin(uint16_t id, uint64_t length) override
    {
        add(QStringLiteral("payload %1 %2").arg(id).arg(length));
        return true;
    }
    void payloadPiece(uint16_t, const char* data, size_t size) override
    {
        // Pieces are only appended, never logged as events, so the event list stays the same
        // however the payload is cut across reads.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_payload.append(data, qsizetype(size));
    }
    void payloadEnd(uint16_t id) override { add(QStringLiteral("end %1").arg(id)); }

private:
    void add(const QString& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events << event;
    }
    mutable std::mutex m_mutex;
    QStringList m_events;
    QByteArray m_payload;
};

// A tunnel interface scripted by the test: host writes are recorded one per write (bulk
// writes and control-mode request 4 alike); the device's stream is handed to bulk reads as
// queued, or to control polls as raw answers.
class ScriptedInterface : public CVN::AbstractUSB::AbstractUSBInterface
{
public:
    // When false, pipes() returns nothing, and dataMovesBothWays then expects the pipe to report
    // controlMode.
    bool bulkPipes = true;
    // When false, SetVersion succeeds only if the first byte sent is 1, which is how the v1 rows
    // of transferShapeFollowsVersionAndPacket get version 1.
    bool acceptVersion2 = true;

    // Lists every successful host write in order, including bulk writes, writeWithin and
    // ControlWrite control transfers; failed writes are absent.
    std::vector<QByteArray> writes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    void setWritesFail(bool fail)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writesFail = fail;
    }
    // Writes block until released, so the test can hold the work thread.
    void holdWrites(bool hold)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hold = hold;
        }
        // Wakes any record() blocked on m_hold so it re-checks the flag; without the notify a
        // released write would sleep on.
        m_changed.notify_all();
    }
    bool waitForHeldWrite()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                  [this] { return m_blocked; });
    }
    // Bytes for one bulk read.
    void deliver(const QByteArray& bytes)
    {
        // Completions are gathered under the lock but called after it is released: a completion
        // that calls readAsync again would otherwise block on the non-recursive m_mutex it already
        // holds.
        std::vector<Answer> answers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_incoming.push_back(bytes);
            answers = takeReads();
        }
        for (Answer& a : answers)
            a.done(kUSBSuccess, a.size);
    }
    // One raw answer to a control poll (length word and data as the device sends them).
    void answer(const QByteArray& raw)
    {
        // Each ControlRead poll takes one queued answer; with none queued the poll gets two zero
        // bytes, a length word of 0.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(raw);
    }
    bool closed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }

    bool open() override { return true; }
    bool close() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        return true;
    }
    // 0xFF is the USB vendor-specific interface class.
    uint8_t interfaceClass() override { return 0xFF; }
    uint8_t interfaceSubclass() override { return 5; }
    std::vector<USBPipe> pipes() override
    {
        if (!bulkPipes)
            return {};
        // One pipe of each of the two kinds the setUpFailures subclasses return alone, both with
        // 512-byte packets; this packet size decides where the transfer-shape rows need a
        // zero-length write.
        return {USBPipe{1, 0, 512, true}, USBPipe{2, 1, 512, true}};
    }
    USBResult resetPipe(uint8_t pipe) override
    {
        // Only pipe 2 holds reads: every pending read completes with kUSBAborted and 0 bytes,
        // outside the lock for the same reason as deliver.
        std::deque<PendingRead> aborted;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (pipe != 2)
                return kUSBSuccess;
            aborted.swap(m_reads);
        }
        for (PendingRead& read : aborted)
            read.done(kUSBAborted, 0);
        return kUSBSuccess;
    }
    USBResult readAsync(uint8_t, void* buffer, uint32_t length, ReadCompletion completion) override
    {
        std::vector<Answer> answers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A read is answered at once when bytes are already queued; otherwise it waits in
            // m_reads for the next deliver or reset.
            m_reads.push_back(
                PendingRead{static_cast<char*>(buffer), length, std::move(completion)});
            answers = takeReads();
        }
        for (Answer& a : answers)
            a.done(kUSBSuccess, a.size);
        return kUSBSuccess;
    }
    USBResult writeAsync(uint8_t, const void*, uint32_t, WriteCompletion) override
    {
        // Both this method and read below always fail, so the tests pass only while the pipe
        // writes through write or writeWithin and reads through readAsync or control polls.
        return kUSBFailure;
    }
    std::pair<USBResult, uint32_t> read(uint8_t, void*, uint32_t) override
    {
        return {kUSBFailure, 0};
    }
    USBResult write(uint8_t, const void* data, uint32_t length) override
    {
        return record(data, length);
    }
    USBResult writeWithin(uint8_t, const void* data, uint32_t length,
                          std::chrono::milliseconds limit) override
    {
        return record(data, length, limit);
    }
    USBResult controlTransfer(bool in, uint8_t request, uint16_t, void* buffer, uint16_t length,
                              uint32_t* transferred) override
    {
        // Other requests and directions fall through to success with 0 bytes transferred.
        if (transferred)
            *transferred = 0;
        if (!in && request == USBBulkPipeInterface::SetVersion)
            return length == 2 && (acceptVersion2 || static_cast<uint8_t*>(buffer)[0] == 1)
                       ? kUSBSuccess
                       : kUSBFailure;
        if (!in && request == USBBulkPipeInterface::ControlWrite)
            return record(buffer, length);
        if (in && request == USBBulkPipeInterface::ControlRead) {
            QByteArray raw(2, '\0');
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_answers.empty()) {
                    raw = m_answers.front();
                    m_answers.pop_front();
                }
            }
            // Reports the bytes actually copied, not the announced length: controlAnswer(2000,
            // deviceTransfer(3, pattern(1012))) is 2 + 12 + 1012 = 1026 raw bytes, and that is
            // what transferred says.
            const int size = std::min<int>(raw.size(), length);
            memcpy(buffer, raw.constData(), size_t(size));
            if (transferred)
                *transferred = uint32_t(size);
        }
        return kUSBSuccess;
    }
    USBResult controlTransfer(bool in, uint8_t request, uint16_t value, void* buffer,
                              uint16_t length) override
    {
        return controlTransfer(in, request, value, buffer, length, nullptr);
    }

private:
    struct PendingRead
    {
        char* buffer = nullptr;
        uint32_t length = 0;
        ReadCompletion done;
    };

    struct Answer
    {
        ReadCompletion done;
        uint32_t size = 0;
    };

    // Under the lock: fills the pending reads, oldest first, from the queued stream; their
    // completions are told after the lock is released.
    std::vector<Answer> takeReads()
    {
        // Fills pending reads oldest first: a 512-byte read against a queued 1500-byte piece takes
        // 512 bytes and leaves 988 at the front. A piece is popped only once emptied, so one piece
        // can serve several reads, but one read never spans two pieces.
        std::vector<Answer> answers;
        while (!m_reads.empty() && !m_incoming.empty()) {
            PendingRead read = std::move(m_reads.front());
            m_reads.pop_front();
            QByteArray& front = m_incoming.front();
            const uint32_t size = std::min<uint32_t>(read.length, uint32_t(front.size()));
            memcpy(read.buffer, front.constData(), size);
            front.remove(0, int(size));
            if (front.isEmpty())
                m_incoming.pop_front();
            answers.push_back(Answer{std::move(read.done), size});
        }
        return answers;
    }
    // A held write waits for the release, or fails after limit when it has one.
    USBResult record(const void* data, uint32_t length,
                     std::chrono::milliseconds limit = std::chrono::milliseconds::max())
    {
        // m_blocked is raised and announced before any wait, so waitForHeldWrite also sees writes
        // that are not held.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_blocked = true;
        m_changed.notify_all();
        bool released = true;
        // The default limit of max() means waiting without a timeout; writeWithin passes a real
        // limit, and a hold longer than that fails the write.
        if (limit == std::chrono::milliseconds::max())
            m_changed.wait(lock, [this] { return !m_hold; });
        else
            released = m_changed.wait_for(lock, limit, [this] { return !m_hold; });
        m_blocked = false;
        // A failing or timed-out write is not recorded, so writes() holds only what reached the
        // device.
        if (m_writesFail || !released)
            return kUSBFailure;
        m_writes.emplace_back(static_cast<const char*>(data), int(length));
        return kUSBSuccess;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QByteArray> m_writes;
    bool m_writesFail = false;
    bool m_hold = false;
    bool m_blocked = false;
    bool m_closed = false;
    std::deque<QByteArray> m_incoming;
    std::deque<QByteArray> m_answers;
    std::deque<PendingRead> m_reads; // the host may queue several
};

// The device's little-endian messages.
QByteArray le16(uint16_t v)
{
    // Low byte first: le16(2) is the bytes 02 00.
    QByteArray out;
    out.append(char(v & 0xFF)).append(char(v >> 8));
    return out;
}
QByteArray le64(uint64_t v)
{
    // Eight bytes, least significant first.
    QByteArray out;
    for (int i = 0; i < 8; ++i)
        out.append(char(v >> (8 * i)));
    return out;
}
QByteArray deviceOpened(uint16_t id)
{
    // Four bytes: a type word and the connection id; the sink reports it as "opened <id>".
    return le16(2) + le16(id);
}
QByteArray deviceTransfer(uint16_t id, const QByteArray& payload)
{
    // A 12-byte header (type word, id, 64-bit length) plus the payload; pattern(40000) gives 40012
    // bytes.
    return le16(4) + le16(id) + le64(uint64_t(payload.size())) + payload;
}
QByteArray controlAnswer(uint16_t announced, const QByteArray& data)
{
    QByteArray out;
    // The poll's length word is high byte first, unlike the stream inside it. It is written as
    // announced, independent of data.size(), so a test can announce more than it sends.
    out.append(char(announced >> 8)).append(char(announced & 0xFF));
    return out + data;
}

QByteArray pattern(int size)
{
    // Byte i is i * 7 + 3 modulo 256, so pattern(3) is 03 0A 11. Because 7 is odd the sequence
    // repeats only every 256 bytes, so a shifted or lost byte changes the comparison.
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char(i * 7 + 3);
    return out;
}

struct Outcome
{
    // Completions arrive on the work thread, so results is filled under the lock. Tests index it
    // directly only after count() has reached the expected number.
    std::mutex mutex;
    std::vector<std::pair<bool, uint64_t>> results;
    void add(bool ok, uint64_t tokens = 0)
    {
        std::lock_guard<std::mutex> lock(mutex);
        results.emplace_back(ok, tokens);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results.size();
    }
};

QByteArray concatenated(const std::vector<QByteArray>& writes, size_t from)
{
    // Joins the writes from index from on, so comparisons do not depend on how the pipe split its
    // output across writes.
    QByteArray out;
    for (size_t i = from; i < writes.size(); ++i)
        out += writes[i];
    return out;
}

} // namespace

class tst_USBBulkPipe : public QObject
{
    Q_OBJECT

private slots:
    void dataMovesBothWays_data();
    void dataMovesBothWays();
    void transferShapeFollowsVersionAndPacket_data();
    void transferShapeFollowsVersionAndPacket();
    void setUpFailures();
    void controlAnswerBelievedOnlyAsFarAsReceived();
    void failedTransferGivesTokensBack();
    void shutdownCompletesQueuedSends();
    void shutdownFromWorkThread();
    void keepAliveWritesWhenIdle();
    void workQueueStopTellsEveryQueuedTask();
    void workQueueRefusesAfterStop();
    void workQueueDelayedTasks();
};

void tst_USBBulkPipe::dataMovesBothWays_data()
{
    QTest::addColumn<bool>("bulk");
    QTest::newRow("bulk") << true;
    QTest::newRow("control") << false;
}

void tst_USBBulkPipe::dataMovesBothWays()
{
    QFETCH(bool, bulk);
    // Each row runs the same exchange in bulk mode and in control mode.
    auto interface = std::make_shared<ScriptedInterface>();
    interface->bulkPipes = bulk;
    RecordingSink sink;
    std::atomic<bool> failed{false};
    // The one-hour keep-alive interval keeps empty keep-alive writes out of the recorded writes;
    // with 20 ms, keepAliveWritesWhenIdle sees one.
    USBBulkPipeInterface pipe(
        interface, &sink, [&](const QString&) { failed = true; }, std::chrono::hours(1));
    pipe.setUp();
    QCOMPARE(pipe.controlMode(), !bulk);
    QVERIFY(pipe.protocol2());

    Outcome outcome;
    QVERIFY(pipe.sendOpenConnectionTCPMessage(1, 80, [&](bool ok) { outcome.add(ok); }));
    const QByteArray big = pattern(5000);
    QVERIFY(pipe.sendTransfer(1, big.constData(), uint32_t(big.size()), 3,
                              [&](bool ok, uint64_t back) { outcome.add(ok, back); }));
    QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), size_t(2), kWaitMs);
    // Opening a connection carries no tokens, so its completion reports 0.
    QCOMPARE(outcome.results[0], std::make_pair(true, uint64_t(0)));
    // Too long to carry tokens: they come back to the caller.
    QCOMPARE(outcome.results[1], std::make_pair(true, uint64_t(3)));
    const QByteArray sent = concatenated(interface->writes(), 0);
    // The transfer header announces 5000 and the payload follows separately, with no tokens
    // embedded, matching the 3 tokens returned above.
    QCOMPARE(sent, USBTunnelMessage::openConnectionTCP(1, 80) +
                       USBTunnelMessage::transfer(1, 5000) + big);

    // The device's stream, cut across reads in the middle of a header and of a payload.
    // Longer than the receive buffer, so both modes fill it more than once.
    const QByteArray payload = pattern(40000);
    const QByteArray stream = deviceOpened(1) + deviceTransfer(1, payload);
    // The stream is 4 + 12 + 40000 = 40016 bytes. Cut 3 splits the opened message, cut 9 falls
    // inside the transfer header at bytes 4 to 15, and cuts 1500 and 20000 fall in the payload.
    // The pieces are 3, 6, 1491, 18500 and 20016 bytes.
    const QList<int> cuts = {3, 9, 1500, 20000, int(stream.size())};
    int at = 0;
    for (int cut : cuts) {
        const QByteArray piece = stream.mid(at, cut - at);
        at = cut;
        if (bulk) {
            interface->deliver(piece);
        } else {
            // In control mode each piece is split into answers of at most 1024 bytes, each
            // announcing exactly its size: the 1491-byte piece becomes answers of 1024 and 467.
            for (int i = 0; i < piece.size(); i += 1024)
                interface->answer(controlAnswer(uint16_t(std::min<int>(1024, piece.size() - i)),
                                                piece.mid(i, 1024)));
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(sink.events(), QStringList({"opened 1", "payload 1 40000", "end 1"}),
                              kWaitMs);
    QCOMPARE(sink.payload(), payload);
    QVERIFY(!failed);
    pipe.shutdown();
    QVERIFY(interface->closed());
}

void tst_USBBulkPipe::transferShapeFollowsVersionAndPacket_data()
{
    QTest::addColumn<bool>("version2");
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("writeSizes");
    QTest::addColumn<bool>("carried");
    // Rows 4095 and 4096 mark where version 2 stops carrying the tokens. Up to 4095 the data rides
    // in one write behind a 20-byte header (20 + 4095 = 4115). At 4096 the pipe writes a 12-byte
    // header, then the payload, then a zero-length write, because 4096 is a whole number of
    // 512-byte packets.
    QTest::newRow("v2 4095 one write") << true << 4095 << QList<int>{20 + 4095} << true;
    QTest::newRow("v2 4096 header then payload then zlp")
        << true << 4096 << QList<int>{12, 4096, 0} << false;
    // 20 + 492 = 512 fills exactly one packet, so a zero-length write still follows.
    QTest::newRow("v2 492 fills a packet") << true << 492 << QList<int>{512, 0} << true;
    // Under version 1 even a short transfer is sent as header and payload, and the 4 tokens come
    // back.
    QTest::newRow("v1 short still separate") << false << 100 << QList<int>{12, 100} << false;
    QTest::newRow("v2 empty") << true << 0 << QList<int>{20} << true;
}

void tst_USBBulkPipe::transferShapeFollowsVersionAndPacket()
{
    QFETCH(bool, version2);
    QFETCH(int, length);
    QFETCH(QList<int>, writeSizes);
    QFETCH(bool, carried);
    auto interface = std::make_shared<ScriptedInterface>();
    interface->acceptVersion2 = version2;
    RecordingSink sink;
    USBBulkPipeInterface pipe(interface, &sink, {}, std::chrono::hours(1));
    pipe.setUp();
    const QByteArray data = pattern(length);
    Outcome outcome;
    QVERIFY(pipe.sendTransfer(9, data.constData(), uint32_t(length), 4,
                              [&](bool ok, uint64_t back) { outcome.add(ok, back); }));
    QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), size_t(1), kWaitMs);
    // Carried rows return 0 tokens; the others return all 4 to the caller.
    QCOMPARE(outcome.results[0], std::make_pair(true, carried ? uint64_t(0) : uint64_t(4)));
    QList<int> sizes;
    for (const QByteArray& write : interface->writes())
        sizes << int(write.size());
    QCOMPARE(sizes, writeSizes);
    if (carried)
        QCOMPARE(interface->writes()[0],
                 USBTunnelMessage::transferTokens(9, 4, data.constData(), uint32_t(length)));
}

void tst_USBBulkPipe::setUpFailures()
{
    struct OnlyIn : ScriptedInterface
    {
        // Only the pipe kind that OnlyOut lacks.
        std::vector<USBPipe> pipes() override { return {USBPipe{1, 1, 512, true}}; }
    };
    struct OnlyOut : ScriptedInterface
    {
        std::vector<USBPipe> pipes() override { return {USBPipe{1, 0, 512, true}}; }
    };
    RecordingSink sink;
    {
        USBBulkPipeInterface pipe(std::make_shared<OnlyIn>(), &sink, {});
        // setUp throws std::runtime_error when either pipe is missing, rather than falling back to
        // control mode as an interface with no pipes does.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, pipe.setUp());
    }
    {
        USBBulkPipeInterface pipe(std::make_shared<OnlyOut>(), &sink, {});
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, pipe.setUp());
    }
}

// A poll answer announcing more than it carries: only the bytes that came are parsed. The
// rest of the answer buffer would read as a header of type 0 and end the tunnel.
void tst_USBBulkPipe::controlAnswerBelievedOnlyAsFarAsReceived()
{
    auto interface = std::make_shared<ScriptedInterface>();
    interface->bulkPipes = false;
    RecordingSink sink;
    std::atomic<bool> failed{false};
    // This answer also announces more than it carries: 8 for the 4-byte opened message.
    interface->answer(controlAnswer(8, deviceOpened(3)));
    // Announces 2000: read as 1024.
    const QByteArray payload = pattern(1012);
    interface->answer(controlAnswer(2000, deviceTransfer(3, payload)));
    // A zero-length answer, the same length word an empty queue gives later polls.
    interface->answer(controlAnswer(0, {}));
    USBBulkPipeInterface pipe(
        interface, &sink, [&](const QString&) { failed = true; }, std::chrono::hours(1));
    pipe.setUp();
    QTRY_COMPARE_WITH_TIMEOUT(sink.events(), QStringList({"opened 3", "payload 3 1012", "end 3"}),
                              kWaitMs);
    QCOMPARE(sink.payload(), payload);
    QVERIFY(!failed);
}

void tst_USBBulkPipe::failedTransferGivesTokensBack()
{
    // A failing write ends the whole pipe, not just the one send.
    auto interface = std::make_shared<ScriptedInterface>();
    RecordingSink sink;
    std::atomic<int> failures{0};
    USBBulkPipeInterface pipe(
        interface, &sink, [&](const QString&) { ++failures; }, std::chrono::hours(1));
    pipe.setUp();
    interface->setWritesFail(true);
    const QByteArray data = pattern(100);
    Outcome outcome;
    QVERIFY(pipe.sendTransfer(1, data.constData(), 100, 7,
                              [&](bool ok, uint64_t back) { outcome.add(ok, back); }));
    QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), size_t(1), kWaitMs);
    // The failed transfer completes with false and returns all 7 tokens. The error callback fires
    // once, the pipe is closed, and a later send is refused.
    QCOMPARE(outcome.results[0], std::make_pair(false, uint64_t(7)));
    QCOMPARE(failures.load(), 1);
    QVERIFY(pipe.isClosed());
    QVERIFY(!pipe.sendTokensMessage(1, 1, [](bool) {}));
}

void tst_USBBulkPipe::shutdownCompletesQueuedSends()
{
    auto interface = std::make_shared<ScriptedInterface>();
    RecordingSink sink;
    USBBulkPipeInterface pipe(interface, &sink, {}, std::chrono::hours(1));
    pipe.setUp();
    // The close message is held inside record(); the two sends after it stay queued behind it on
    // the work thread.
    interface->holdWrites(true);
    Outcome outcome;
    QVERIFY(pipe.sendCloseConnectionMessage(1, [&](bool ok) { outcome.add(ok); }));
    QVERIFY(interface->waitForHeldWrite());
    const QByteArray data = pattern(10);
    QVERIFY(pipe.sendTokensMessage(1, 4096, [&](bool ok) { outcome.add(ok); }));
    QVERIFY(pipe.sendTransfer(1, data.constData(), 10, 2,
                              [&](bool ok, uint64_t back) { outcome.add(ok, back); }));
    // The held write ends only once the shutdown has begun, however late this thread runs.
    std::thread release([&] {
        // Polls isClosed so the release happens only after shutdown has begun.
        while (!pipe.isClosed())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        interface->holdWrites(false);
    });
    pipe.shutdown();
    release.join();
    // Compared without waiting: shutdown has returned only after all three completions were told.
    // The first, held send is not compared, since its write is released only after shutdown
    // begins.
    QCOMPARE(outcome.count(), size_t(3));
    // A queued tokens message fails with nothing to return; the queued transfer fails and hands
    // back its 2 tokens.
    QCOMPARE(outcome.results[1], std::make_pair(false, uint64_t(0)));
    QCOMPARE(outcome.results[2], std::make_pair(false, uint64_t(2)));
}

// The owner closing from one of the pipe's own callbacks: no wait on itself, and whatever
// is still queued behind completes with failure.
void tst_USBBulkPipe::shutdownFromWorkThread()
{
    // The first completion calls shutdown on the work thread itself, while the second send is
    // still queued behind it.
    auto interface = std::make_shared<ScriptedInterface>();
    RecordingSink sink;
    USBBulkPipeInterface pipe(interface, &sink, {}, std::chrono::hours(1));
    pipe.setUp();
    Outcome outcome;
    interface->holdWrites(true);
    QVERIFY(pipe.sendTokensMessage(1, 1, [&](bool ok) {
        outcome.add(ok);
        pipe.shutdown();
    }));
    QVERIFY(interface->waitForHeldWrite());
    QVERIFY(pipe.sendTokensMessage(1, 2, [&](bool ok) { outcome.add(ok); }));
    QElapsedTimer timer;
    timer.start();
    interface->holdWrites(false);
    QTRY_COMPARE_WITH_TIMEOUT(outcome.count(), size_t(2), kWaitMs);
    // Finishing well inside kReadAbortLimit shows that shutdown from the work thread did not wait
    // on itself.
    QVERIFY(timer.elapsed() < USBBulkPipeInterface::kReadAbortLimit.count());
    QCOMPARE(outcome.results[0].first, true);
    QCOMPARE(outcome.results[1].first, false);
    QVERIFY(pipe.isClosed());
    // After shutdown the pipe refuses even a plain post.
    QVERIFY(!pipe.post([] {}));
}

void tst_USBBulkPipe::keepAliveWritesWhenIdle()
{
    auto interface = std::make_shared<ScriptedInterface>();
    RecordingSink sink;
    // A 20 ms keep-alive interval and no sends: the first recorded write is the empty keep-alive.
    USBBulkPipeInterface pipe(interface, &sink, {}, std::chrono::milliseconds(20));
    pipe.setUp();
    QTRY_VERIFY_WITH_TIMEOUT(!interface->writes().empty(), kWaitMs);
    QCOMPARE(interface->writes()[0], QByteArray());
}

void tst_USBBulkPipe::workQueueStopTellsEveryQueuedTask()
{
    // The first task blocks the work thread until release is set, so the five tasks after it are
    // still queued when stop begins.
    USBTunnelWorkQueue queue;
    queue.start();
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool release = false;
    QVERIFY(queue.post([&] {
        std::unique_lock<std::mutex> lock(mutex);
        running = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    }));
    {
        std::unique_lock<std::mutex> lock(mutex);
        QVERIFY(
            changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return running; }));
    }
    std::atomic<int> ran{0};
    std::atomic<int> dropped{0};
    // Each task has a second callback, told when the task is dropped instead of run.
    for (int i = 0; i < 5; ++i)
        QVERIFY(queue.post([&] { ++ran; }, [&] { ++dropped; }));
    // stop runs on its own thread because it has to wait for the blocked task, which only this
    // thread can release.
    std::thread stopper([&] { queue.stop(); });
    // Until the stop has begun: from then on the queue takes nothing more (and what a probe here
    // queued before that is dropped with the rest).
    QVERIFY(QTest::qWaitFor([&] { return !queue.post([] {}); }, kWaitMs));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    stopper.join();
    QCOMPARE(ran.load() + dropped.load(), 5);
    // All five were dropped and none ran: stop does not drain the queue, it tells each queued task
    // it was dropped.
    QCOMPARE(ran.load(), 0);
}

void tst_USBBulkPipe::workQueueRefusesAfterStop()
{
    USBTunnelWorkQueue queue;
    queue.start();
    std::atomic<bool> onWorkThread{false};
    // The flag is set inside the task, so it is true only when isWorkThread holds on the queue's
    // own thread; the next check shows it false on the test thread.
    QVERIFY(queue.post([&] { onWorkThread = queue.isWorkThread(); }));
    QTRY_VERIFY_WITH_TIMEOUT(onWorkThread.load(), kWaitMs);
    QVERIFY(!queue.isWorkThread());
    queue.stop();
    bool told = false;
    // After stop, post returns false and calls neither the task nor its drop callback.
    QVERIFY(!queue.post([&] { told = true; }, [&] { told = true; }));
    QVERIFY(!told);
}

// Delayed tasks run by their time, behind tasks queued meanwhile; a stop forgets the rest.
void tst_USBBulkPipe::workQueueDelayedTasks()
{
    // The delayed tasks are posted at 600 ms, 200 ms and one hour apart, out of order, so only
    // their times can produce now, soon, late.
    USBTunnelWorkQueue queue;
    queue.start();
    std::mutex mutex;
    QStringList ran;
    auto note = [&](const QString& what) {
        // Captures what by value, so each closure keeps its own label after note returns.
        return [&, what] {
            std::lock_guard<std::mutex> lock(mutex);
            ran << what;
        };
    };
    auto ranNow = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    };
    // The work thread is held while all are posted, so the one queued meanwhile runs first
    // however slowly this thread posts; the delayed ones are far enough apart that their
    // times, not their order of posting, decide.
    std::promise<void> posted;
    // The blocking task waits on a shared future, which can be copied into the task. The promise
    // is set by the scope guard when the block ends, even if a QVERIFY inside it returns early;
    // otherwise the work thread would stay blocked and stop could not end.
    QVERIFY(queue.post([done = posted.get_future().share()] { done.wait(); }));
    {
        const auto release = qScopeGuard([&] { posted.set_value(); });
        QVERIFY(queue.postAfter(std::chrono::milliseconds(600), note("late")));
        QVERIFY(queue.postAfter(std::chrono::milliseconds(200), note("soon")));
        QVERIFY(queue.postAfter(std::chrono::hours(1), note("never")));
        QVERIFY(queue.post(note("now")));
    }
    QTRY_COMPARE_WITH_TIMEOUT(ranNow(), QStringList({"now", "soon", "late"}), kWaitMs);
    queue.stop();
    // The one-hour task never runs: stop forgets it, and the list is unchanged afterwards.
    QCOMPARE(ranNow(), QStringList({"now", "soon", "late"}));
    // postAfter is refused after stop, even with a zero delay.
    QVERIFY(!queue.postAfter(std::chrono::milliseconds(0), note("after stop")));
}

QTEST_GUILESS_MAIN(tst_USBBulkPipe)
#include "tst_usbbulkpipe.moc"
