/*
 * Builds the host's main window and joins the loaded families to the shared device list. Families
 * are registered with addFamily, then postShowStartup runs once from the event loop: it wires
 * their device signals to the list, starts their discovery and opens one Bonjour browse per
 * distinct service name. Bonjour arrivals, removals, updates and resolutions are offered to each
 * family in load order until one claims them, and name resolution runs as chained asynchronous
 * callbacks guarded by QPointer. Footer cross-menu entries map back to the family that offered
 * them. Teardown deletes widgets before families, so nothing on screen outlives what it refers to.
 */
#include "host/mainwindow.h"

#include "framework/accentcolour.h"
#include "framework/appbranding.h"
#include "framework/contract/family.h"
#include "framework/contract/visibledevice.h"
#include "framework/frameworkresources.h"
#include "framework/style.h"
#include "framework/tightvboxlayout.h"
#include "host/aboutbox.h"
#include "host/addbyipaddresscontroller.h"
#include "host/bonjourservice.h"
#include "host/builddetailsdialog.h"
#include "host/dotswidget.h"
#include "host/hostlog.h"
#include "host/visibledeviceswidget.h"
#include "host/windowfooter.h"
#include "host/windowheader.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QPointer>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QWebEngineView>

#include <thread>

namespace {

const int kMinimumWidth = 780;
const int kPageHeight = 680;

// Settings are keyed by the branding's company and app names; only the window geometry is read and
// written here.
QSettings userSettings()
{
    return QSettings(AppBranding::companyName(), AppBranding::appName());
}

QString qString(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

MainWindow::MainWindow()
    : MainWindow(Options())
{
}

MainWindow::MainWindow(Options options)
    : m_deviceList(this)
    , m_bonjour(options.bonjour ? std::move(options.bonjour) : makeBonjourService())
{
    // Messages reaching the recipient go to handleNativeMessage, which offers device-change
    // messages to the families.
    m_recipient.setMessageHandler([this](const Platform::Message& message, intptr_t* result) {
        return handleNativeMessage(&message, result);
    });
    initFrameworkResources();

    if (options.warmUpWebEngine) {
        // Most of the web engine's start is the GUI thread waiting for its helper processes;
        // meanwhile another thread reads the fonts and decodes the window's pictures. The fonts
        // are registered on the GUI thread after all: Chromium reads fontconfig's font sets
        // without Qt's lock.
        QList<QByteArray> fonts;
        QHash<QString, QImage> pictures;
        const QStringList paths =
            WindowHeader::picturePaths() + VisibleDevicesWidget::picturePaths();
        // The thread writes only into fonts and pictures, and the GUI thread reads them only after
        // join, so they need no lock.
        std::thread reader([&fonts, &pictures, &paths] {
            fonts = readApplicationFonts();
            pictures = decodePictures(paths);
        });
        // The web engine starts here, on the GUI thread, before any plug-in needs it.
        auto* view = new QWebEngineView(this);
        view->hide();
        view->load(QUrl());
        // join must come before the fonts and pictures are used, because until then the reader
        // thread may still be writing them.
        reader.join();
        registerApplicationFonts(fonts);
        useDecodedPictures(pictures);
    } else {
        registerApplicationFonts();
    }

    setWindowTitle(AppBranding::fullAppName());
    const int menuHeight = menuBar()->sizeHint().height();
    setMinimumSize(kMinimumWidth, menuHeight + kPageHeight);
    const QByteArray geometry = userSettings().value(QStringLiteral("geometry")).toByteArray();
    // A missing setting gives a null byte array, as on a first run, and the window then opens at
    // its minimum size.
    if (geometry.isNull())
        resize(kMinimumWidth, menuHeight + kPageHeight);
    else
        restoreGeometry(geometry);

    QMenu* help = menuBar()->addMenu(tr("Help"));
    connect(help->addAction(AppBranding::aboutMenuText()), &QAction::triggered, this,
            &MainWindow::showAboutBox);

    auto* central = new QFrame(this);
    m_mainLayout = new TightVBoxLayout(central);
    m_mainLayout->addWidget(new WindowHeader(central));
    auto* line = new QWidget(central);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QWidget { background: black; }"));
    m_mainLayout->addWidget(line);
    m_pageStack = new QStackedWidget(central);
    m_gallery = new VisibleDevicesWidget(&m_deviceList, this);
    m_pageStack->addWidget(m_gallery);
    // A stretch of 1 gives the page stack all the height the header and line leave free.
    m_mainLayout->addWidget(m_pageStack, 1);
    setCentralWidget(central);

    m_addByIpController = new AddByIpAddressController(this, &m_families, m_bonjour.get());
    connect(m_addByIpController, &AddByIpAddressController::deviceAddedByIP, this,
            &MainWindow::onBonjourDeviceAdded);

    // What the gallery shows, for whoever follows the program in its log.
    connect(&m_deviceList, &DeviceList::deviceListAdded, this, [](VisibleDevice* device) {
        qCDebug(lcHost).noquote() << QStringLiteral("Card added: %1 (%2)")
                                         .arg(device->displayName(), device->productName());
    });
    connect(&m_deviceList, &DeviceList::deviceListRemoved, this, [](VisibleDevice* device) {
        // The removal signal may carry null, which is not logged.
        if (device)
            qCDebug(lcHost).noquote()
                << QStringLiteral("Card removed: %1").arg(device->displayName());
    });

    connect(m_gallery, &VisibleDevicesWidget::addByIpClicked, this, &MainWindow::onAddByIpClicked);
    connect(m_gallery, &VisibleDevicesWidget::requestFirmwareUpdate, this,
            &MainWindow::updateFirmware);
    connect(m_gallery, &VisibleDevicesWidget::requestShowDevice, this, &MainWindow::showDevice);
    connect(m_gallery, &VisibleDevicesWidget::requestShowControlApp, this,
            &MainWindow::showControlApp);

    // Deferred to the event loop, so postShowStartup sees the families that addFamily registered
    // after the constructor returned.
    QTimer::singleShot(0, this, &MainWindow::postShowStartup);
}

MainWindow::~MainWindow()
{
    // Discovery stops first, so no family reports devices while the window is being torn down.
    for (Family* family : std::as_const(m_families))
        family->stopDiscovery();

    // Cards and everything else on screen are children made after the families, so left to
    // QObject they would outlive them. Widgets go first, newest first, while every family and
    // device they may still refer to is alive.
    const QList<QWidget*> widgets = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // QPointer covers a widget already deleted as a child of one deleted earlier: its pointer
    // becomes null, and delete on null does nothing.
    QList<QPointer<QWidget>> onScreen;
    for (auto it = widgets.rbegin(); it != widgets.rend(); ++it)
        onScreen.append(*it);
    for (const QPointer<QWidget>& widget : std::as_const(onScreen))
        delete widget.data();
    // These members pointed at widgets just deleted, so they are cleared.
    m_gallery = nullptr;
    m_customPage = nullptr;
    m_pageStack = nullptr;
    m_footer = nullptr;
    m_mainLayout = nullptr;

    // Then the families, in load order, while the device list and the recipient they were
    // handed still exist.
    const QList<Family*> families = m_families;
    // Both lists are emptied before any family is deleted, so the window holds no entry for a
    // family while that family is being destroyed.
    m_crossMenuEntries.clear();
    m_families.clear();
    for (Family* family : families) {
        // Only families parented to the window are deleted here.
        if (family->parent() == this)
            delete family;
    }
}

void MainWindow::addFamily(Family* family)
{
    if (!family)
        return;
    // Families are kept in load order, which every later offer walks: native messages, Bonjour
    // events and menu entries.
    m_families.append(family);
    connect(family, &Family::badInstall, m_gallery, &VisibleDevicesWidget::onBadInstall);
    family->setAccentColour(accentColour());
    if (family->handlesNetworkDevices())
        AppBranding::setUsesNetworkDevices();
    // Only a probe: the page itself is fetched again once the window runs.
    if (family->customPage(&m_deviceList, this))
        AppBranding::setHasCustomPage();
}

QWidget* MainWindow::customPage()
{
    // Returns null when no family reported a page at load time, or when the page was already
    // fetched, so any later call returns null.
    if (!AppBranding::hasCustomPage() || m_customPage)
        return nullptr;
    QWidget* first = nullptr;
    for (Family* family : std::as_const(m_families)) {
        // Every family is asked, but only the first non-null page is kept; m_customPage is
        // overwritten on each pass and then reset to that first page.
        m_customPage = family->customPage(&m_deviceList, this);
        if (m_customPage && !first)
            first = m_customPage;
    }
    m_customPage = first;
    return first;
}

Platform::Recipient* MainWindow::notificationRecipient()
{
    return &m_recipient;
}

bool MainWindow::handleNativeMessage(const Platform::Message* message, intptr_t* result)
{
    // Only device-change messages are handled. The first family that claims one ends the search
    // and sets result to 1.
    if (!message || message->message != Platform::kWmDeviceChange)
        return false;
    for (Family* family : std::as_const(m_families)) {
        if (family->nativeEvent(message)) {
            if (result)
                *result = 1;
            return true;
        }
    }
    return false;
}

QStringList MainWindow::crossMenuTexts() const
{
    QStringList texts;
    for (const auto& entry : m_crossMenuEntries)
        texts.append(entry.first);
    return texts;
}

void MainWindow::postShowStartup()
{
    // Without this guard a second call would make a second footer and connect every signal twice.
    if (m_started)
        return;
    m_started = true;

    QWidget* page = customPage();
    if (page) {
        m_pageStack->addWidget(page);
        // The list view is the family's own widget; its signal is known only by name.
        connect(page, SIGNAL(requestShowDevice(VisibleDevice*)), this,
                SLOT(showDevice(VisibleDevice*)));
    }

    // The last argument tells the footer whether a custom page exists.
    m_footer = new WindowFooter(&m_deviceList, this, page != nullptr);
    m_mainLayout->addWidget(m_footer);
    connect(m_footer, &WindowFooter::crossMenuOptionSelected, this,
            &MainWindow::onCrossMenuOptionSelected);
    connect(m_footer, &WindowFooter::easterEggClicked, this, &MainWindow::showBuildDetails);
    connect(m_footer, &WindowFooter::galleryViewSelected, this, &MainWindow::onGalleryViewSelected);
    connect(m_footer, &WindowFooter::listViewSelected, this, &MainWindow::onListViewSelected);

    for (Family* family : std::as_const(m_families)) {
        connect(family, &Family::deviceArrived, &m_deviceList, &DeviceList::onDeviceAdded);
        connect(family, qOverload<VisibleDevice*>(&Family::deviceRemoved), &m_deviceList,
                &DeviceList::onDeviceRemoved);
        connect(family, &Family::deviceInfoChanged, &m_deviceList,
                &DeviceList::onDeviceInfoChanged);
        connect(family, &Family::crossMenuChanged, this, &MainWindow::onCrossMenuChanged);
        // Every family hears each selection, but receives the device only when it owns it, and
        // null otherwise.
        connect(&m_deviceList, &DeviceList::deviceListSelected, family,
                [family](VisibleDevice* device) {
                    family->onDeviceSelected(device && device->owner() == family ? device
                                                                                 : nullptr);
                });
        // Discovery starts after the connections are made, so arrivals it reports at once reach
        // the device list.
        family->startDiscovery();
    }

    if (AppBranding::usesNetworkDevices()) {
        registerBonjourRecordTypes();
        // The set starts with an empty name, so a browse for the empty name is always attempted
        // alongside the families' own. Duplicate names collapse: two families naming one service
        // give one browser.
        QSet<QString> names{QString()};
        for (Family* family : std::as_const(m_families)) {
            connect(family, &Family::bonjourResolveRequested, this,
                    &MainWindow::onBonjourResolveRequested);
            connect(family, &Family::bonjourResolveRequestedWithPort, this,
                    &MainWindow::onBonjourResolveRequestedWithPort);
            names.unite(family->serviceNames());
        }
        // One browse per distinct name, shared by every family.
        for (const QString& name : std::as_const(names)) {
            ServiceBrowser* browser = m_bonjour->browse(name, this);
            // A name the Bonjour service cannot browse is skipped without stopping the others.
            if (!browser)
                continue;
            m_browsers.append(browser);
            connect(browser, &ServiceBrowser::deviceArrived, this,
                    &MainWindow::onBonjourDeviceAdded);
            connect(browser, &ServiceBrowser::deviceRemoved, this,
                    &MainWindow::onBonjourDeviceRemoved);
            connect(browser, &ServiceBrowser::deviceUpdated, this,
                    &MainWindow::onBonjourDeviceUpdated);
        }
    }

    // Builds the cross menu now that the footer exists; later changes arrive through
    // crossMenuChanged.
    onCrossMenuChanged();
}

void MainWindow::onBonjourDeviceAdded(BonjourInfo info)
{
    // The first family that returns true owns the record and the rest are not asked; if none
    // claims it, nothing happens.
    for (Family* family : std::as_const(m_families)) {
        if (family->deviceAdded(info))
            return;
    }
}

void MainWindow::onBonjourDeviceRemoved(BonjourInfo info)
{
    for (Family* family : std::as_const(m_families)) {
        if (family->deviceRemoved(info))
            return;
    }
}

void MainWindow::onBonjourDeviceUpdated(BonjourInfo info)
{
    for (Family* family : std::as_const(m_families)) {
        if (family->deviceUpdated(info))
            return;
    }
}

void MainWindow::newDeviceAddedByIP(BonjourInfo info)
{
    onBonjourDeviceAdded(info);
}

void MainWindow::onBonjourResolveRequested(BonjourInfo info, QSet<QString> serviceNames)
{
    // With keepPort false the port given here is ignored, and the port found by the resolve is
    // used.
    resolve(info, 0, false, std::move(serviceNames));
}

void MainWindow::onBonjourResolveRequestedWithPort(BonjourInfo info, int port,
                                                   QSet<QString> serviceNames)
{
    resolve(info, port, true, std::move(serviceNames));
}

void MainWindow::resolve(const BonjourInfo& info, int port, bool keepPort,
                         QSet<QString> serviceNames)
{
    // A record that carries a host name (one added by address) is asked directly.
    if (!info.hostName.empty()) {
        queryKnownHost(info, std::move(serviceNames));
        return;
    }
    // The callback may run after the window is gone; the QPointer turns it into a no-op then.
    QPointer<MainWindow> self(this);
    m_bonjour->resolve(info, [self, info, port, keepPort](int error, const std::string& hostName,
                                                          uint16_t resolvedPort) {
        if (self)
            self->onBonjourDeviceHaveHostName(info, error == 0, hostName,
                                              keepPort ? port : int(resolvedPort));
    });
}

void MainWindow::onBonjourDeviceHaveHostName(BonjourInfo info, bool success, std::string hostName,
                                             int port)
{
    if (!success) {
        // A failed resolve is still reported, with empty host and address, so the owning family
        // hears of it.
        onBonjourDeviceResolved(info, false, QString(), QString(), 0);
        return;
    }
    QPointer<MainWindow> self(this);
    m_bonjour->lookup(
        hostName,
        [self, info, hostName, port](int error, const std::string& address) {
            if (!self)
                return;
            if (error == 0)
                self->onBonjourDeviceResolved(info, true, qString(hostName), qString(address),
                                              port);
            else
                self->onBonjourDeviceResolved(info, false, QString(), QString(), 0);
        },
        uint16_t(port));
}

void MainWindow::queryKnownHost(const BonjourInfo& info, QSet<QString> serviceNames)
{
    std::string serviceType;
    // Each call asks about one name and removes it; lastQuestion marks the call that took the
    // final name or had none. For names {a, b}, the first query asks a, an incomplete answer leads
    // to a query for b, and if that is incomplete too a failure is reported.
    const bool lastQuestion = serviceNames.size() <= 1;
    if (!serviceNames.isEmpty()) {
        const QString name = *serviceNames.begin();
        serviceNames.remove(name);
        if (!name.isEmpty())
            serviceType = (name + QStringLiteral(".local")).toStdString();
    }
    QPointer<MainWindow> self(this);
    m_bonjour->query(
        info.hostName,
        [self, info, serviceNames, lastQuestion](bool complete, const BonjourInfo& result) {
            if (!self)
                return;
            const QString host = qString(info.hostName);
            if (complete) {
                // Success reports the record the query returned, with its own port, not the record
                // that asked.
                self->onBonjourDeviceResolved(result, true, QString(), host, result.port);
            } else if (!lastQuestion) {
                self->queryKnownHost(info, serviceNames);
            } else {
                // The failure belongs to the record that asked, whatever the query held.
                self->onBonjourDeviceResolved(info, false, QString(), host, info.port);
            }
        },
        serviceType);
}

void MainWindow::onBonjourDeviceResolved(BonjourInfo info, bool success, QString hostName,
                                         QString ipAddress, int port)
{
    for (Family* family : std::as_const(m_families)) {
        if (family->deviceResolved(info, success, hostName, ipAddress, port))
            return;
    }
}

void MainWindow::showDevice(VisibleDevice* device)
{
    if (!device)
        return;
    if (Family* family = m_deviceList.ownerOf(device))
        family->showDevice(device);
}

void MainWindow::showControlApp(VisibleDevice* device)
{
    if (!device)
        return;
    if (Family* family = m_deviceList.ownerOf(device))
        family->showControlApp(device);
}

void MainWindow::updateFirmware(VisibleDevice* device)
{
    if (!device)
        return;
    if (Family* family = m_deviceList.ownerOf(device))
        family->updateFirmware(device);
}

void MainWindow::onCrossMenuChanged()
{
    m_crossMenuEntries.clear();
    // The Add by IP entry comes first and has no family; a null family is what makes
    // onCrossMenuOptionSelected open the dialog.
    if (AppBranding::usesNetworkDevices())
        m_crossMenuEntries.append({tr("Add by IP address"), nullptr});
    for (Family* family : std::as_const(m_families)) {
        const QStringList options = family->crossMenuOptions();
        for (const QString& option : options)
            m_crossMenuEntries.append({option, family});
    }
    if (m_footer)
        m_footer->setCrossMenuOptions(crossMenuTexts());
}

void MainWindow::onCrossMenuOptionSelected(QString option)
{
    // Entries are matched by text, so when two share a text only the first entry's owner is
    // called.
    for (const auto& entry : std::as_const(m_crossMenuEntries)) {
        if (entry.first != option)
            continue;
        if (entry.second)
            entry.second->crossMenuOptionSelected(option);
        else
            onAddByIpClicked();
        return;
    }
}

void MainWindow::onAddByIpClicked()
{
    m_addByIpController->showDialog();
}

void MainWindow::onGalleryViewSelected()
{
    m_pageStack->setCurrentWidget(m_gallery);
    if (m_footer)
        m_footer->dots()->show();
}

void MainWindow::onListViewSelected()
{
    // Without a custom page the stack stays where it was, but the dots are still hidden.
    if (m_customPage)
        m_pageStack->setCurrentWidget(m_customPage);
    if (m_footer)
        m_footer->dots()->hide();
}

void MainWindow::showAboutBox()
{
    // exec blocks until the box closes, and the box is destroyed on return.
    AboutBox box(this);
    box.setPicture(AppBranding::appIcon());
    box.setName(AppBranding::appName());
    box.setYear(AppBranding::releaseYear());
    box.setVersion(AppBranding::releaseVersion());
    box.exec();
}

void MainWindow::showBuildDetails()
{
    auto* dialog = new BuildDetailsDialog(m_families, this);
    // Deleted on close, so each request makes a fresh dialog with current reports.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    for (Family* family : std::as_const(m_families)) {
        // A single family that refuses vetoes the close; the geometry is saved only when the close
        // goes ahead.
        if (!family->canClose()) {
            event->ignore();
            return;
        }
    }
    userSettings().setValue(QStringLiteral("geometry"), saveGeometry());
    TendwellWindow::closeEvent(event);
}
