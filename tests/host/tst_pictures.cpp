#include "framework/connectionbadge.h"
#include "framework/style.h"
#include "plugins/deckcontroller/deckcontrollermodel.h"
#include "plugins/recorder/kestrelmodeltable.h"
#include "plugins/webview/productrecord.h"
#include "tests/common/shownpixels.h"

#include <QtTest>

// Every picture a plug-in hands to the window, gathered from the plug-ins' own product tables
// and badge lookups (so a model added without its picture shows here), with the pictures the
// plug-ins compile in.
class TestPictures : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        KestrelModelTable::initPictures();
        DeckControllerModel::initPictures();
        initProductPictures();
    }

    void everyNamedPictureHasBothResolutions_data()
    {
        QTest::addColumn<QString>("path");
        QMap<QString, QString> paths; // path -> who names it; each row once
        for (int model = 0; model <= KestrelModelTable::UnknownModel; ++model) {
            const QString name = KestrelModelTable::name(model);
            paths.insert(KestrelModelTable::productImage(model), "Tamsett " + name);
            paths.insert(KestrelModelTable::thumbnail(model), "Tamsett " + name);
        }
        for (uint16_t id : DeckControllerModel::productIds()) {
            const QString name = DeckControllerModel::name(id);
            paths.insert(DeckControllerModel::productImage(id), "Brindle " + name);
            paths.insert(DeckControllerModel::thumbnail(id), "Brindle " + name);
        }
        for (const auto& product : supportedProducts()) {
            paths.insert(product.second.image, "Quenby " + product.second.name);
            paths.insert(product.second.thumbnail, "Quenby " + product.second.name);
        }
        for (ConnectionBadge badge :
             {ConnectionBadge::Usb, ConnectionBadge::Network, ConnectionBadge::Both}) {
            paths.insert(launcherConnectionIconPath(badge), "badge");
            paths.insert(cardConnectionIconPath(badge), "badge");
        }
        // The unknown recorder model names none.
        paths.remove(QString());
        QVERIFY(!paths.isEmpty());
        for (auto it = paths.cbegin(); it != paths.cend(); ++it)
            QTest::newRow(qPrintable(it.key() + " (" + it.value() + ")")) << it.key();
    }

    void everyNamedPictureHasBothResolutions()
    {
        QFETCH(QString, path);
        const QImage single(path);
        QVERIFY2(!single.isNull(), qPrintable(path));
        const QImage doubled(path + QStringLiteral("@2x"));
        QVERIFY2(!doubled.isNull(), qPrintable(path + "@2x"));
        QCOMPARE(doubled.size(), single.size() * 2);
        // As the plug-ins load it: the variant the screen's density asks for (the hidpi run is
        // at ratio 2).
        const QPixmap loaded = loadHiDpiPixmap(path);
        QVERIFY(!loaded.isNull());
        const qreal ratio = qGuiApp->devicePixelRatio();
        QCOMPARE(loaded.devicePixelRatio(), ratio);
        QCOMPARE(shownPixels(loaded), shownPixels(ratio > 1 ? doubled : single));
    }
};

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
