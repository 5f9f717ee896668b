#include "pluginwindow.h"
#include "privatenetwork.h"

#include "framework/contract/devicelist.h"
#include "framework/contract/family.h"
#include "framework/contract/visibledevice.h"
#include "sim/deckcontroller/deckcontrollerunit.h"
#include "sim/deckcontroller/zynqbootimage.h"
#include "sim/novarecorder/novarecorder.h"
#include "sim/recorder/fx2recorder.h"
#include "sim/recorder/streamingrecorder.h"
#include "sim/recorder/xmegamailboxrecorder.h"
#include "sim/usbbus/usbbus.h"

#include <QApplication>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Generous: the sanitizers slow every poll of the GUI thread.
constexpr int kWaitMs = 60000;

using MakeUnit = std::function<std::shared_ptr<Sim::UsbDeviceModel>()>;

std::shared_ptr<Sim::UsbDeviceModel> fx2Recorder()
{
    return std::make_shared<Sim::Fx2Recorder>(0xC34D);
}

std::shared_ptr<Sim::UsbDeviceModel> mailboxRecorder()
{
    return std::make_shared<Sim::XmegaMailboxRecorder>();
}

std::shared_ptr<Sim::UsbDeviceModel> streamingRecorder()
{
    return std::make_shared<Sim::StreamingRecorder>();
}

// Plugged in its boot loader: the XMEGA notifiers of the recorder family all watch the boot
// loader's product id, and the unit is told to start its application.
std::shared_ptr<Sim::UsbDeviceModel> mailboxRecorderInItsBootLoader()
{
    auto options = Sim::XmegaMailboxRecorder::defaultOptions();
    options.bootloader = true;
    return std::make_shared<Sim::XmegaMailboxRecorder>(options);
}

std::shared_ptr<Sim::UsbDeviceModel> streamingRecorderInItsBootLoader()
{
    auto options = Sim::StreamingRecorder::defaultOptions();
    options.bootloader = true;
    return std::make_shared<Sim::StreamingRecorder>(options);
}

std::shared_ptr<Sim::UsbDeviceModel> deckController()
{
    auto unit = std::make_shared<Sim::DeckControllerUnit>();
    unit->setBank(0, Sim::ZynqBootImage::make(0x30000, 1));
    return unit;
}

std::shared_ptr<Sim::UsbDeviceModel> novaRecorder()
{
    return std::make_shared<Sim::NovaRecorder>(Sim::NovaRecorder::Options());
}

// The cards the gallery lists for this family.
int cardsOf(MainWindow& window, Family* family)
{
    int count = 0;
    DeviceList* list = window.deviceList();
    for (int i = 0; i < list->count(); ++i)
        count += list->deviceAt(i)->owner() == family;
    return count;
}

} // namespace

Q_DECLARE_METATYPE(MakeUnit)

// The program's window with the three built plug-ins loaded, as it ships, and units plugged
// while it runs: every family hears of every device change, and each unit gets one card.
class TestHotplug : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void unitPluggedWhileRunningGetsOneCard_data();
    void unitPluggedWhileRunningGetsOneCard();

private:
    // One window for all rows, as a plug-in gives its family to the first window only.
    std::unique_ptr<MainWindow> m_window;
};

void TestHotplug::initTestCase()
{
    QVERIFY(PluginWindow::loadBranding(QStringLiteral("PellworthTest-hotplug")));
    SKIP_WITHOUT_PRIVATE_NETWORK();
    const QStringList folders = {PluginWindow::pluginFolder(QStringLiteral("Tamsett")),
                                 PluginWindow::pluginFolder(QStringLiteral("Brindle")),
                                 PluginWindow::pluginFolder(QStringLiteral("Quenby"))};
    m_window = PluginWindow::open(folders);
    QCOMPARE(m_window->families().size(), 3);
    m_window->show();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->isStarted(), kWaitMs);
}

void TestHotplug::cleanupTestCase()
{
    if (m_window)
        m_window->close();
    m_window.reset();
}

void TestHotplug::cleanup()
{
    Sim::UsbBus::instance().reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->deviceList()->count(), 0, kWaitMs);
}

void TestHotplug::unitPluggedWhileRunningGetsOneCard_data()
{
    QTest::addColumn<MakeUnit>("makeUnit");
    // The family's place in the load order: Tamsett, Brindle, Quenby.
    QTest::addColumn<int>("family");
    QTest::newRow("fx2 recorder") << MakeUnit(fx2Recorder) << 0;
    QTest::newRow("mailbox recorder") << MakeUnit(mailboxRecorder) << 0;
    QTest::newRow("streaming recorder") << MakeUnit(streamingRecorder) << 0;
    QTest::newRow("mailbox recorder in its boot loader")
        << MakeUnit(mailboxRecorderInItsBootLoader) << 0;
    QTest::newRow("streaming recorder in its boot loader")
        << MakeUnit(streamingRecorderInItsBootLoader) << 0;
    QTest::newRow("deck controller") << MakeUnit(deckController) << 1;
    QTest::newRow("newer-platform recorder") << MakeUnit(novaRecorder) << 2;
}

void TestHotplug::unitPluggedWhileRunningGetsOneCard()
{
    QFETCH(MakeUnit, makeUnit);
    QFETCH(int, family);
    MainWindow& window = *m_window;
    QCOMPARE(window.deviceList()->count(), 0);

    const Sim::DeviceId id = Sim::UsbBus::instance().plug(makeUnit());
    QTRY_COMPARE_WITH_TIMEOUT(cardsOf(window, window.families().at(family)), 1, kWaitMs);
    // Both copies of the arrival (the window's and the family's own) are long handled by then;
    // a second card would be listed.
    QTest::qWait(500);
    QCOMPARE(window.deviceList()->count(), 1);

    QVERIFY(Sim::UsbBus::instance().unplug(id));
    QTRY_COMPARE_WITH_TIMEOUT(window.deviceList()->count(), 0, kWaitMs);
}

PRIVATE_NETWORK_TEST_MAIN_WITH(QApplication, TestHotplug)

#include "tst_hotplug.moc"
