/*
 * Builds a controller's settings page with a unit name field limited by a UTF-8 length validator.
 * When the unit's firmware is not current, it adds a row for the available firmware version,
 * followed by the current software version. Saving fixes up and validates the typed name, sends it
 * to the unit only when it is acceptable, then asks the connection to apply the settings. A
 * unit-name change signalled by the visible controller refills the field. A null device gives a
 * page with an empty version and an empty name.
 */
#include "plugins/deckcontroller/deckcontrollersettingspage.h"

#include "framework/accentcolour.h"
#include "framework/cardpushbutton.h"
#include "framework/settingslabel.h"
#include "framework/settingslineedit.h"
#include "framework/settingstab.h"
#include "framework/style.h"
#include "plugins/deckcontroller/deckcontrollerconnection.h"
#include "plugins/deckcontroller/maxutf8lengthvalidator.h"
#include "plugins/deckcontroller/visibledeckcontroller.h"

#include <QLabel>

DeckControllerSettingsPage::DeckControllerSettingsPage(VisibleDeckController* device,
                                                       QWidget* parent)
    : SettingsPage(parent)
    , m_device(device)
    , m_tab(new SettingsTab)
{
    setSettingsButtonVisible(false);
    addTab(m_tab, tr("About"));
    m_tab->addSection(tr("Controller Settings"));
    m_nameField = m_tab->addLineEdit(tr("Name:"), SettingsLineEdit::NoValidator);
    m_nameField->setMinimumWidth(385);
    m_nameField->setValidator(MaxUtf8LengthValidator::unitName());

    // Both the visible device and its unit may be null; every later use of unit checks it first.
    IDeckControllerDevice* unit = device ? device->device() : nullptr;
    // A compatible update gets a button that emits firmwareUpdateSignal; an incompatible one
    // instead shows the version in the accent colour with an alert icon and warning text.
    if (unit && !unit->isFirmwareCurrent()) {
        if (unit->isFirmwareCompatible()) {
            ValueWithButton row =
                m_tab->addValueWithButton(tr("Available Software Version:"),
                                          device->availableVersion(), tr("Update Now"), true);
            connect(row.button, &QAbstractButton::clicked, this,
                    &DeckControllerSettingsPage::onFirmwareUpdate);
            // Beside the version it offers: at the value's own x it would cover the text.
            const int textEnd =
                row.value->x() + row.value->fontMetrics().horizontalAdvance(row.value->text());
            // For example, a value at x 100 whose text is 60 pixels wide puts the button at x 195.
            row.button->move(textEnd + 35, row.button->y());
        } else {
            SettingsLabel* value =
                m_tab->addTextRow(tr("Available Software Version:"), device->availableVersion());
            QPalette palette = value->palette();
            palette.setBrush(QPalette::All, QPalette::WindowText, accentColour());
            value->setPalette(palette);
            value->setFont(scaledFont(4));
            // The icon and the warning are children of the value label, so the positions given to
            // them are relative to that label.
            auto* icon = new QLabel(value);
            icon->setFixedWidth(17);
            icon->move(30, icon->y());
            icon->setPixmap(QPixmap(QStringLiteral(":/Field_Icon_Alert")));
            auto* warning =
                new QLabel(tr("This firmware is not compatible with your device."), value);
            warning->setStyleSheet(QStringLiteral("QLabel { color: rgba(212, 31, 46, 50%); } "));
            warning->setFont(scaledFont(7));
            warning->move(icon->x() + icon->width() + 12, icon->y());
        }
    }
    m_tab->addTextRow(tr("Software Version:"), device ? device->softwareVersion() : QString());
    m_tab->finishBookmarks();

    if (device)
        connect(device, &VisibleDeckController::deviceUnitNameChanged, this,
                &DeckControllerSettingsPage::onSettingsUpdate);
    // The field stays empty when the unit name cannot be read.
    std::string name;
    if (unit && unit->getUnitName(name))
        m_nameField->setText(QString::fromStdString(name));
}

void DeckControllerSettingsPage::saveSettings()
{
    IDeckControllerDevice* unit = m_device ? m_device->device() : nullptr;
    if (!unit)
        return;
    // What editing would have made of the text; a name the unit cannot take is not sent.
    QString name = m_nameField->text();
    const MaxUtf8LengthValidator* validator = MaxUtf8LengthValidator::unitName();
    // The fixed-up text is what gets validated, shown back in the field and sent to the unit.
    validator->fixup(name);
    int position = 0;
    if (validator->validate(name, position) == QValidator::Acceptable) {
        m_nameField->setText(name);
        unit->setUnitName(name.toStdString());
    }
    // m_device is non-null here because unit came from it; the settings are applied through the
    // connection even when the name was not sent.
    if (DeckControllerConnection* connection = m_device->connection())
        connection->applySettings();
}

void DeckControllerSettingsPage::onSavePressed()
{
    saveSettings();
    // The page closes after saving whether or not the name was accepted.
    emit closePage();
}

void DeckControllerSettingsPage::onFirmwareUpdate()
{
    // Emits the visible controller with the signal, then closes the page.
    emit firmwareUpdateSignal(m_device);
    emit closePage();
}

void DeckControllerSettingsPage::onSettingsUpdate()
{
    IDeckControllerDevice* unit = m_device ? m_device->device() : nullptr;
    std::string name;
    if (unit && unit->getUnitName(name))
        m_nameField->setText(QString::fromStdString(name));
}
