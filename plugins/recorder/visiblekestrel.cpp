/*
 * The card for one Kestrel recorder. It shows USB connection icons and takes its name and pictures
 * from KestrelModelTable for the model it is given.
 */
#include "plugins/recorder/visiblekestrel.h"

#include "framework/connectionbadge.h"
#include "framework/style.h"
#include "plugins/recorder/kestrelmodeltable.h"

VisibleKestrel::VisibleKestrel(Family* owner)
    : VisibleDeviceBase(owner, QString(), QPixmap(), QPixmap(), 0)
    , m_model(KestrelModelTable::UnknownModel)
{
}

QPixmap VisibleKestrel::launcherConnectionIcon()
{
    return loadHiDpiPixmap(launcherConnectionIconPath(ConnectionBadge::Usb));
}

QPixmap VisibleKestrel::cardConnectionIcon()
{
    return loadHiDpiPixmap(cardConnectionIconPath(ConnectionBadge::Usb));
}

QString VisibleKestrel::familyName()
{
    return QStringLiteral("Kestrel");
}

bool VisibleKestrel::matchesDevice(CVN::DiskRecorder::IKestrel* device)
{
    return device == this->device();
}

quint32 VisibleKestrel::model()
{
    return m_model;
}

void VisibleKestrel::setModel(quint32 model)
{
    m_model = model;
    name = KestrelModelTable::name(int(model));
    // A picture the module does not carry loads as an empty pixmap.
    KestrelModelTable::initPictures();
    const QString image = KestrelModelTable::productImage(int(model));
    const QString thumb = KestrelModelTable::thumbnail(int(model));
    // An empty path clears the pixmap without trying a load, so a model change never keeps the
    // previous model's picture.
    picture = image.isEmpty() ? QPixmap() : loadHiDpiPixmap(image);
    thumbnail = thumb.isEmpty() ? QPixmap() : loadHiDpiPixmap(thumb);
}
