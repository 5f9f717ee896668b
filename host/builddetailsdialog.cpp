/*
 * Shows a modal dialog with the build stamp at the top and one scrolling tab for each family
 * passed in, holding that family's own build report. All text is selectable fixed-pitch plain
 * text, and a single Close button accepts the dialog.
 */
#include "host/builddetailsdialog.h"

#include "framework/contract/family.h"
#include "host/buildinfo.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QFont detailsFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // If the system's fixed font is not actually fixed-pitch, courier is requested instead so the
    // tab-aligned report columns still line up.
    if (!QFontInfo(font).fixedPitch())
        font.setFamily(QStringLiteral("courier"));
    return font;
}

QLabel* detailsLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setFont(detailsFont());
    // Plain text keeps a family's report from being read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

} // namespace

BuildDetailsDialog::BuildDetailsDialog(const QList<Family*>& families, QWidget* parent)
    : QDialog(parent)
    , m_tabs(new QTabWidget(this))
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowModality(Qt::WindowModal);
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(detailsLabel(buildText()));

    m_tabs->setMinimumSize(600, 600);
    for (Family* family : families) {
        auto* scroll = new QScrollArea;
        // With a resizable widget the label takes the scroll area's width and wraps, so long
        // reports scroll vertically.
        scroll->setWidgetResizable(true);
        scroll->setWidget(detailsLabel(family->buildDetails()));
        m_tabs->addTab(scroll, family->name());
    }
    layout->addWidget(m_tabs);

    auto* close = new QPushButton(tr("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close);
}

QString BuildDetailsDialog::buildText()
{
    return QStringLiteral("** Build information\n"
                          "\tTime:     \t%1\n"
                          "\tRC Tag:   \t%2\n"
                          "\tRevision: \t%3\n")
        .arg(BuildInfo::buildTime(), BuildInfo::rcTag(), BuildInfo::revision());
}
