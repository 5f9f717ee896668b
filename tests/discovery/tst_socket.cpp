#include "discovery/dns/socket.h"
#include "discovery/threading/once.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <thread>

using CVN::Socket;

namespace {

// Counts calls to countInitialisation across threads; only onceRunsItsInitialiserOnce uses it, and
// it expects exactly 1, so no other test may call the initialiser.
std::atomic<int> initialised{0};
void countInitialisation()
{
    ++initialised;
}

// Renders sin_addr as text through inet_ntop; the buffer is zeroed and sized INET_ADDRSTRLEN, so
// if nothing is written the result is an empty string.
QString dotted(const sockaddr_in& in)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

// QtTest runs each private slot as a test, pairing every X_data slot with X to supply its rows.
class TestSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseAddress_data();
    void parseAddress();
    void refusedOperations_data();
    void refusedOperations();
    void datagramsOverLoopback();
    void overLongDatagramIsAnError();
    void shutdownWakesBlockedReceive();
    void secondBindOnAnAddressInUse();
    void streamOverLoopback();
    void untranslatedErrorsGiveOne();
    void onceRunsItsInitialiserOnce();
};

void TestSocket::parseAddress_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("dotted quad") << QByteArray("192.168.4.20:5353") << 0 << "192.168.4.20" << 5353;
    QTest::newRow("port 0") << QByteArray("127.0.0.1:0") << 0 << "127.0.0.1" << 0;
    // A host name resolves as well as a dotted quad: "localhost" must come back as 127.0.0.1.
    QTest::newRow("localhost") << QByteArray("localhost:80") << 0 << "127.0.0.1" << 80;
    // Text without a colon and a null pointer are both refused with 6.
    QTest::newRow("no colon") << QByteArray("192.168.4.20") << 6 << "" << 0;
    QTest::newRow("null") << QByteArray() << 6 << "" << 0;
    // Mistyped numbers are errors, never 255.255.255.255 or 0.0.0.0.
    QTest::newRow("three parts") << QByteArray("192.168.4:5353") << 6 << "" << 0;
    // Each part must fit in a byte; 300 is refused rather than wrapped.
    QTest::newRow("part over 255") << QByteArray("192.168.4.300:5353") << 6 << "" << 0;
    // Leading zeros as the address field lets them through: decimal, never octal.
    QTest::newRow("leading zeros")
        << QByteArray("192.168.001.020:5353") << 0 << "192.168.1.20" << 5353;
    // 008 and 009 hold digits that no octal reading allows, so only a decimal reading gives
    // 10.8.9.0.
    QTest::newRow("zero-padded 8 and 9") << QByteArray("010.008.009.000:1") << 0 << "10.8.9.0" << 1;
    // A part may have at most three digits, even when its value is small, so 0001 is refused.
    QTest::newRow("four digits") << QByteArray("192.168.0001.20:5353") << 6 << "" << 0;
    QTest::newRow("five parts") << QByteArray("1.2.3.4.5:5353") << 6 << "" << 0;
    QTest::newRow("empty part") << QByteArray("1..3.4:5353") << 6 << "" << 0;
    QTest::newRow("final dot") << QByteArray("1.2.3.4.:5353") << 6 << "" << 0;
    // An empty host gets its own code, 12, unlike the 6 of the other malformed rows.
    QTest::newRow("empty host") << QByteArray(":5353") << 12 << "" << 0;
    QTest::newRow("port not a number") << QByteArray("127.0.0.1:http") << 6 << "" << 0;
    // 65536 is one past the largest 16-bit port.
    QTest::newRow("port too large") << QByteArray("127.0.0.1:65536") << 6 << "" << 0;
    QTest::newRow("port with tail") << QByteArray("127.0.0.1:53x") << 6 << "" << 0;
    QTest::newRow("empty port") << QByteArray("127.0.0.1:") << 6 << "" << 0;
}

void TestSocket::parseAddress()
{
    QFETCH(QByteArray, text);
    QFETCH(int, result);
    QFETCH(QString, address);
    QFETCH(int, port);
    Socket socket(Socket::Internet, Socket::Datagram);
    sockaddr_in in;
    // A null QByteArray becomes nullptr, so the "null" row tests a null pointer and not an empty
    // string.
    QCOMPARE(socket.parseAddress(&in, text.isNull() ? nullptr : text.constData()), result);
    // The address is checked only on success; `in` is uninitialised and may hold anything after a
    // refusal.
    if (result == 0) {
        QCOMPARE(in.sin_family, sa_family_t(AF_INET));
        QCOMPARE(dotted(in), address);
        // The port is stored in network byte order; ntohs turns it back before the comparison.
        QCOMPARE(int(ntohs(in.sin_port)), port);
    }
}

void TestSocket::refusedOperations_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("result");
    const int inet = Socket::Internet;
    const int local = Socket::Local;
    const int stream = Socket::Stream;
    const int dgram = Socket::Datagram;
    // A fresh Internet socket is already open, so another open gives 5. A Local socket starts
    // invalid and must be opened by hand, as the last three rows show.
    QTest::newRow("second open") << inet << dgram << "open" << 5;
    QTest::newRow("accept on datagram") << inet << dgram << "accept" << 10;
    QTest::newRow("no delay on datagram") << inet << dgram << "noDelay" << 10;
    QTest::newRow("join on stream") << inet << stream << "join" << 10;
    QTest::newRow("sendTo on stream") << inet << stream << "sendTo" << 10;
    QTest::newRow("bind null") << inet << dgram << "bindNull" << 8;
    QTest::newRow("join null") << inet << dgram << "joinNull" << 8;
    QTest::newRow("join bad group") << inet << dgram << "joinBad" << 6;
    QTest::newRow("exclusive address use") << inet << dgram << "exclusive" << 6;
    // After close, receive gives 7 and also zeroes the count it was handed.
    QTest::newRow("receive when closed") << inet << dgram << "closedReceive" << 7;
    // A second close still returns 0 and leaves the socket invalid.
    QTest::newRow("close twice") << inet << dgram << "closeTwice" << 0;
    QTest::newRow("local has no descriptor") << local << stream << "connect" << 7;
    QTest::newRow("local connect") << local << stream << "openConnect" << 6;
    // Address parsing on a Local socket is refused with 10, the same code used for operations the
    // socket type does not support.
    QTest::newRow("local address") << local << stream << "parse" << 10;
}

void TestSocket::refusedOperations()
{
    QFETCH(int, family);
    QFETCH(int, type);
    QFETCH(QString, operation);
    QFETCH(int, result);
    Socket socket(family, type);
    // Starts at -1 so that an operation name matching no branch fails the final comparison.
    int got = -1;
    char buffer[8];
    int count = 0;
    if (operation == "open") {
        got = socket.open();
    } else if (operation == "accept") {
        Socket* accepted = nullptr;
        got = socket.accept(&accepted, nullptr, nullptr);
    } else if (operation == "noDelay") {
        got = socket.setNoDelay(true);
    } else if (operation == "join") {
        got = socket.joinGroup("224.0.0.251");
    } else if (operation == "sendTo") {
        got = socket.sendTo("x", 1, &count, "127.0.0.1:9");
    } else if (operation == "bindNull") {
        got = socket.bind(nullptr);
    } else if (operation == "joinNull") {
        got = socket.joinGroup(nullptr);
    } else if (operation == "joinBad") {
        got = socket.joinGroup("224.0.0");
    } else if (operation == "exclusive") {
        got = socket.setExclusiveAddressUse(true);
    } else if (operation == "closedReceive") {
        QCOMPARE(socket.close(), 0);
        // Preset to 5 so the check below shows that receive reset it to 0.
        count = 5;
        got = socket.receive(buffer, sizeof buffer, &count);
        QCOMPARE(count, 0);
    } else if (operation == "closeTwice") {
        QCOMPARE(socket.close(), 0);
        got = socket.close();
        QVERIFY(socket.isInvalid());
    } else if (operation == "connect") {
        QVERIFY(socket.isInvalid());
        got = socket.connect("127.0.0.1:9");
    } else if (operation == "openConnect") {
        QCOMPARE(socket.open(), 0);
        got = socket.connect("127.0.0.1:9");
    } else if (operation == "parse") {
        sockaddr_in in;
        got = socket.parseAddress(&in, "127.0.0.1:9");
    }
    QCOMPARE(got, result);
}

void TestSocket::datagramsOverLoopback()
{
    Socket server(Socket::Internet, Socket::Datagram);
    // Binding alone makes this datagram socket report itself connected.
    QCOMPARE(server.bind("127.0.0.95:47301"), 0);
    QVERIFY(server.isConnected());
    Socket client(Socket::Internet, Socket::Datagram);
    // The client never binds or connects; sendTo carries the destination with each datagram.
    QVERIFY(!client.isConnected());
    int sent = 0;
    QCOMPARE(client.sendTo("hello", 5, &sent, "127.0.0.95:47301"), 0);
    QCOMPARE(sent, 5);
    char buffer[16];
    int received = 0;
    QCOMPARE(server.receive(buffer, sizeof buffer, &received), 0);
    QCOMPARE(QByteArray(buffer, received), QByteArray("hello"));

    // Once connected, the peer is fixed and send needs no address.
    QCOMPARE(client.connect("127.0.0.95:47301"), 0);
    QVERIFY(client.isConnected());
    QCOMPARE(client.send("again", 5, &sent), 0);
    QCOMPARE(server.receive(buffer, sizeof buffer, &received), 0);
    QCOMPARE(QByteArray(buffer, received), QByteArray("again"));
}

void TestSocket::overLongDatagramIsAnError()
{
    Socket server(Socket::Internet, Socket::Datagram);
    QCOMPARE(server.bind("127.0.0.95:47302"), 0);
    Socket client(Socket::Internet, Socket::Datagram);
    QCOMPARE(client.connect("127.0.0.95:47302"), 0);
    // 1500 bytes is one more than the 1499-byte receive buffer below.
    const QByteArray big(1500, 'x');
    int sent = 0;
    QCOMPARE(client.send(big.constData(), int(big.size()), &sent), 0);
    QCOMPARE(client.send("small", 5, &sent), 0);

    QByteArray buffer(1499, '\0');
    // Preset to 7 to prove that receive zeroes it on failure.
    int received = 7;
    // A datagram longer than the buffer gives 9, the EMSGSIZE translation, with no partial data
    // delivered.
    QCOMPARE(server.receive(buffer.data(), int(buffer.size()), &received), 9);
    QCOMPARE(received, 0);
    // The over-long datagram is gone; the next one arrives whole.
    QCOMPARE(server.receive(buffer.data(), int(buffer.size()), &received), 0);
    QCOMPARE(buffer.left(received), QByteArray("small"));
}

void TestSocket::shutdownWakesBlockedReceive()
{
    // Runs twice: once connected to a peer and once, for nullptr, left unconnected.
    for (const char* peer : {"127.0.0.95:47303", static_cast<const char*>(nullptr)}) {
        Socket socket(Socket::Internet, Socket::Datagram);
        // Port 0 lets the system choose a free port, so this test needs no fixed one.
        QCOMPARE(socket.bind("127.0.0.95:0"), 0);
        // Connected and unconnected datagram sockets both wake.
        if (peer)
            QCOMPARE(socket.connect(peer), 0);
        std::atomic<int> result{-1};
        // The socket is captured by reference, which is sound only because the thread is joined
        // before the socket goes out of scope.
        std::thread receiver([&] {
            char buffer[16];
            int received = 0;
            result = socket.receive(buffer, sizeof buffer, &received);
        });
        // yield only offers the receiver a chance to block first; the order is not guaranteed.
        std::this_thread::yield();
        QCOMPARE(socket.shutdown(), 0);
        receiver.join();
        // Woken inside recv, or refused at once had the shutdown come first: either way 13.
        QCOMPARE(result.load(), 13);
        // shutdown leaves the descriptor valid, so close is still needed and returns 0.
        QVERIFY(!socket.isInvalid());
        QCOMPARE(socket.close(), 0);
    }
}

void TestSocket::secondBindOnAnAddressInUse()
{
    Socket first(Socket::Internet, Socket::Stream);
    QCOMPARE(first.bind("127.0.0.95:47304"), 0);
    QCOMPARE(first.listen(1), 0);
    Socket second(Socket::Internet, Socket::Stream);
    // Binding a second socket to an address where another is listening gives 11 and leaves that
    // socket unconnected.
    QCOMPARE(second.bind("127.0.0.95:47304"), 11);
    QVERIFY(!second.isConnected());
}

void TestSocket::streamOverLoopback()
{
    Socket server(Socket::Internet, Socket::Stream);
    QCOMPARE(server.bind("127.0.0.95:47305"), 0);
    QCOMPARE(server.listen(4), 0);
    Socket client(Socket::Internet, Socket::Stream);
    // setNoDelay succeeds on a stream socket even before it connects.
    QCOMPARE(client.setNoDelay(true), 0);
    QCOMPARE(client.connect("127.0.0.95:47305"), 0);
    QVERIFY(client.isConnected());

    Socket* accepted = nullptr;
    uint32_t peerAddress = 0;
    uint16_t peerPort = 0;
    // accept hands back a new Socket through the out-pointer, owned by the caller; the unique_ptr
    // deletes it at scope end.
    QCOMPARE(server.accept(&accepted, &peerAddress, &peerPort), 0);
    std::unique_ptr<Socket> connection(accepted);
    QVERIFY(connection && connection->isConnected());
    // The peer address arrives in host byte order, compared as the number 0x7F000001.
    QCOMPARE(peerAddress, uint32_t(0x7F000000) | 0x01); // the client's source is 127.0.0.1
    QVERIFY(peerPort != 0);

    int sent = 0;
    QCOMPARE(client.send("ping", 4, &sent), 0);
    char buffer[8];
    int received = 0;
    QCOMPARE(connection->receive(buffer, sizeof buffer, &received), 0);
    QCOMPARE(QByteArray(buffer, received), QByteArray("ping"));
    QCOMPARE(client.close(), 0);
    // Once the client has closed, the accepted side's receive gives 13.
    QCOMPARE(connection->receive(buffer, sizeof buffer, &received), 13);
    // Writing to a closed peer is a reset, not a signal that ends the process. The first write
    // draws the peer's reset; a busy machine may take a while to hand it over.
    int rc = 0;
    // Retries every 5 ms, for at most 10 seconds, until send stops returning 0.
    QDeadlineTimer deadline(10000);
    while ((rc = connection->send("x", 1, &sent)) == 0 && !deadline.hasExpired())
        QThread::msleep(5);
    QCOMPARE(rc, 13);

    Socket refused(Socket::Internet, Socket::Stream);
    // Nothing listens on 47306, so connect gives 15, the ECONNREFUSED translation.
    QCOMPARE(refused.connect("127.0.0.95:47306"), 15);
    QVERIFY(!refused.isConnected());
}

void TestSocket::untranslatedErrorsGiveOne()
{
    // Zero passes through unchanged as success.
    QCOMPARE(Socket::translateError(0), 0);
    QCOMPARE(Socket::translateError(ECONNREFUSED), 15);
    QCOMPARE(Socket::translateError(EMSGSIZE), 9);
    QCOMPARE(Socket::translateError(ENOTSOCK), 7);
    // An errno with no translation, such as EHOSTUNREACH, becomes 1.
    QCOMPARE(Socket::translateError(EHOSTUNREACH), 1);
}

void TestSocket::onceRunsItsInitialiserOnce()
{
    // Once takes the initialiser as a plain function pointer; run returns 0 on success.
    CVN::Core::Once once(&countInitialisation);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { failures += once.run() != 0; });
    for (auto& t : threads)
        t.join();
    QCOMPARE(failures.load(), 0);
    // A later run after the race still returns 0, without calling the initialiser again.
    QCOMPARE(once.run(), 0);
    QCOMPARE(initialised.load(), 1);
}

// Builds main without creating a Qt application object.
QTEST_APPLESS_MAIN(TestSocket)
#include "tst_socket.moc"
