// Draws the flat pictures of the card UI and the host window, the product pictures and
// thumbnails of every model the plug-ins know and the connection badges, at 1x and 2x.
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// Root folder for everything this tool reads and writes, taken from the RESOURCES_DIR macro at
// compile time. Fonts are read from its fonts folder, the pictures go to its images folder, and
// the host's icon goes straight into it.
const QString kResources = QStringLiteral(RESOURCES_DIR);

// Returns a neutral colour with the same red, green and blue, so each shade below is picked by one
// level from 0 (black) to 255 (white). Alpha defaults to opaque; the disabled check boxes, radios
// and arrows pass 100 to fade them.
QColor grey(int n, int alpha = 255)
{
    return QColor(n, n, n, alpha);
}

// Accent colour shared by the logo, the setup marks, the meters' middle band, the badge plates and
// many product details; changing it recolours all of them.
const QColor kOrange(254, 167, 1);
const QColor kRed(212, 31, 46);
const QColor kGreen(67, 160, 71);

using Draw = std::function<void(QPainter&)>;

void save(const QString& folder, const QString& name, QSize size, const Draw& draw)
{
    for (int scale : {1, 2}) {
        // Premultiplied ARGB keeps the transparency. The fill is needed because a new QImage's
        // pixels are not initialised, and the pictures draw only their shapes over the background.
        QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The scale comes after the render hints and before drawing, so every coordinate and pen
        // width in the draw functions is in logical pixels. At scale 2, a 1-pixel pen covers two
        // device pixels.
        p.scale(scale, scale);
        draw(p);
        // Ends painting before the save so every stroke is flushed into the image and the painter
        // no longer holds it.
        p.end();
        const QString file =
            QStringLiteral("%1/%2%3.png").arg(folder, name, scale == 2 ? "@2x" : "");
        if (!image.save(file))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    }
}

// Round caps and joins keep the ends of short strokes (ticks, chevrons, spokes) soft at both
// scales; most line art below is drawn with this pen.
QPen roundPen(const QColor& colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Draws twelve spokes around (12,12), 30 degrees apart, spoke 0 at the top because of the -90
// offset. The spoke at head is opaque, and each step behind it loses 24 of alpha down to a floor
// of 40. With head 3: spoke 3 gets 255, spoke 2 (one behind) 231, and spoke 4 (eleven behind)
// would get -9, so it is clamped to 40.
void spinnerFrame(QPainter& p, int head)
{
    const QPointF centre(12, 12);
    for (int i = 0; i < 12; ++i) {
        // Adding 12 before the modulo keeps the result non-negative. C++ % keeps the dividend's
        // sign, so head 0, i 5 would otherwise give -5.
        const int behind = (head - i + 12) % 12;
        const int alpha = qMax(40, 255 - behind * 24);
        const qreal angle = qDegreesToRadians(i * 30.0 - 90.0);
        const QPointF dir(qCos(angle), qSin(angle));
        p.setPen(roundPen(grey(71, alpha), 2.2));
        // Each spoke runs from radius 5 to radius 10 along its direction, leaving an empty centre
        // of radius 5.
        p.drawLine(centre + dir * 5.0, centre + dir * 10.0);
    }
}

// A grey disc filling the 24x24 picture less a 2-pixel margin, crossed by a white X whose arms
// span 8.5 to 15.5 around the centre (12,12).
void closeCircle(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(grey(146));
    p.drawEllipse(QRectF(2, 2, 20, 20));
    p.setPen(roundPen(Qt::white, 2.2));
    p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
    p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
}

// A 26-pixel ring with a 12-pixel plus sign, both centred on (16,16) in a 32x32 picture; main
// draws it in two greys for the normal and hover pictures.
void plusCircle(QPainter& p, const QColor& colour)
{
    p.setPen(roundPen(colour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.drawLine(QPointF(16, 10), QPointF(16, 22));
    p.drawLine(QPointF(10, 16), QPointF(22, 16));
}

void dot(QPainter& p, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(1, 1, 8, 8));
}

// A 30x29 button face shaded from light at the top to darker at the bottom, with a small filled
// triangle on its right side.
void dropdown(QPainter& p)
{
    QLinearGradient g(0, 0, 0, 29);
    g.setColorAt(0, grey(241));
    g.setColorAt(1, grey(208));
    p.setPen(QPen(grey(181), 1));
    p.setBrush(g);
    // The half-pixel offset centres the 1-pixel border on pixel rows and columns, so at 1x it
    // stays one crisp pixel wide instead of blurring over two.
    p.drawRoundedRect(QRectF(0.5, 0.5, 29, 28), 4, 4);
    QPainterPath arrow;
    arrow.moveTo(20, 12.5);
    arrow.lineTo(27, 12.5);
    arrow.lineTo(23.5, 17);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(grey(71));
    p.drawPath(arrow);
}

// A red disc with a white exclamation mark: a round-capped stroke for the bar and a small filled
// disc for the point below it.
void alertIcon(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(roundPen(Qt::white, 2));
    p.drawLine(QPointF(8, 4.5), QPointF(8, 8.8));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 11.6), 1.2, 1.2);
}

// A green disc with a white tick drawn as one three-point polyline.
void okIcon(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(roundPen(Qt::white, 1.8));
    p.drawPolyline(QPolygonF({QPointF(4.8, 8.2), QPointF(7, 10.5), QPointF(11.3, 5.6)}));
}

// Four 8x8 rounded squares on a 10-pixel step, so their top-left corners are at 3 and 13 on each
// axis, leaving a 2-pixel gap between them.
void galleryIcon(QPainter& p, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            p.drawRoundedRect(QRectF(3 + c * 10, 3 + r * 10, 8, 8), 1.5, 1.5);
}

// Three rows 6.5 pixels apart (at y 4, 10.5 and 17). Each row has a 3-pixel bullet at x 3 and a
// 13-pixel bar starting at x 8.
void listIcon(QPainter& p, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (int r = 0; r < 3; ++r) {
        p.drawRoundedRect(QRectF(3, 4 + r * 6.5, 3, 3), 1, 1);
        p.drawRoundedRect(QRectF(8, 4 + r * 6.5, 13, 3), 1, 1);
    }
}

void chevron(QPainter& p, bool left, const QColor& colour)
{
    // One 3-pixel stroke through three points on the 32x64 picture. The left chevron's point is at
    // x 10, the right one's at x 22, and both are mid-height at y 32.
    p.setPen(roundPen(colour, 3));
    if (left)
        p.drawPolyline(QPolygonF({QPointF(22, 14), QPointF(10, 32), QPointF(22, 50)}));
    else
        p.drawPolyline(QPolygonF({QPointF(10, 14), QPointF(22, 32), QPointF(10, 50)}));
}

void chainLink(QPainter& p, bool linked, const QColor& colour)
{
    p.setPen(roundPen(colour, 2));
    p.setBrush(Qt::NoBrush);
    // Linked: two 7x10 loops that overlap by 3 pixels (1.5–11.5 and 8.5–18.5). Unlinked: shorter
    // loops with a gap between them, plus a short dash on each side.
    if (linked) {
        p.drawRoundedRect(QRectF(6.5, 1.5, 7, 10), 3.5, 3.5);
        p.drawRoundedRect(QRectF(6.5, 8.5, 7, 10), 3.5, 3.5);
    } else {
        p.drawRoundedRect(QRectF(6.5, 0.5, 7, 8), 3.5, 3.5);
        p.drawRoundedRect(QRectF(6.5, 11.5, 7, 8), 3.5, 3.5);
        p.drawLine(QPointF(2, 10), QPointF(4, 10));
        p.drawLine(QPointF(16, 10), QPointF(18, 10));
    }
}

// The mark is three concentric discs (orange, dark, orange) in a 28-pixel circle at the left. The
// text box starts at x 38 and ends at 148 of the 150-pixel width, so the word is clipped to the
// picture rather than drawn past it.
void logo(QPainter& p, const QFont& font)
{
    QPainterPath mark;
    mark.addEllipse(QRectF(2, 6, 28, 28));
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    p.drawPath(mark);
    p.setBrush(grey(23));
    p.drawEllipse(QRectF(9, 13, 14, 14));
    p.setBrush(kOrange);
    p.drawEllipse(QRectF(13, 17, 6, 6));
    QFont f = font;
    f.setPixelSize(22);
    p.setFont(f);
    p.setPen(grey(241));
    p.drawText(QRectF(38, 0, 110, 40), Qt::AlignLeft | Qt::AlignVCenter, "Tendwell");
}

// A recorder seen from the front: the gallery's stand-in for a device picture.
void deviceOutline(QPainter& p, const QColor& colour)
{
    // The dashed pen is used only for the outer body. The screen rectangle below it,
    // (62,82,90,56), is the box that noDevice and badInstall draw their marks into.
    QPen pen = roundPen(colour, 3);
    pen.setDashPattern({4, 3});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(40, 60, 240, 100), 12, 12);
    p.setPen(roundPen(colour, 3));
    p.drawRoundedRect(QRectF(62, 82, 90, 56), 6, 6);
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(190 + i * 28, 110), 8, 8);
}

// A faded device outline with a large question mark centred in its screen rectangle.
void noDevice(QPainter& p)
{
    deviceOutline(p, grey(94));
    // Main registers this family from the fonts folder before any picture is drawn. If the name
    // does not resolve, Qt draws with a substitute family instead.
    QFont f("CVN Open Sans Light");
    f.setPixelSize(40);
    p.setFont(f);
    p.setPen(grey(146));
    p.drawText(QRectF(62, 82, 90, 56), Qt::AlignCenter, "?");
}

// A device outline with a filled orange warning triangle over its screen area and a dark
// exclamation mark inside.
void badInstall(QPainter& p)
{
    deviceOutline(p, grey(94));
    QPainterPath triangle;
    triangle.moveTo(107, 84);
    triangle.lineTo(134, 134);
    triangle.lineTo(80, 134);
    triangle.closeSubpath();
    // The 4-pixel round-joined pen both fills and strokes the triangle, which rounds its corners
    // and grows it by 2 pixels on every side.
    p.setPen(roundPen(kOrange, 4));
    p.setBrush(kOrange);
    p.drawPath(triangle);
    p.setPen(roundPen(grey(31), 4));
    p.drawLine(QPointF(107, 100), QPointF(107, 118));
    // With a 4-pixel round-capped pen, a single point is drawn as a small round dot: the
    // exclamation mark's point.
    p.drawPoint(QPointF(107, 127));
}

void refresh(QPainter& p)
{
    p.setPen(roundPen(grey(94), 2));
    p.setBrush(Qt::NoBrush);
    // Qt's arc angles are in sixteenths of a degree, counter-clockwise from three o'clock. The arc
    // starts at 60 degrees and sweeps 280, leaving a 20-degree gap at the upper right where the
    // arrow head sits.
    p.drawArc(QRectF(3, 3, 14, 14), 60 * 16, 280 * 16);
    QPainterPath head;
    head.moveTo(13.5, 1.5);
    head.lineTo(17.5, 4.9);
    head.lineTo(12.6, 6.8);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(grey(94));
    p.drawPath(head);
}

// Builds a gear outline from four corners per tooth around that tooth's centre angle: two on the
// inner radius at ±0.30 step and two on the outer radius at ±0.17 step, so each tip is narrower
// than its root. With 8 teeth the step is 45 degrees, giving corners at ±13.5 and ±7.65 degrees. A
// round hole is then added.
QPainterPath gearPath(QPointF centre, qreal outer, qreal inner, qreal hole, int teeth)
{
    QPainterPath path;
    const qreal step = 2 * M_PI / teeth;
    for (int i = 0; i < teeth; ++i) {
        const qreal a = i * step;
        const QList<QPair<qreal, qreal>> corners = {{a - step * 0.30, inner},
                                                    {a - step * 0.17, outer},
                                                    {a + step * 0.17, outer},
                                                    {a + step * 0.30, inner}};
        for (const auto& c : corners) {
            const QPointF pt = centre + QPointF(qCos(c.first), qSin(c.first)) * c.second;
            // Only the very first corner starts the path; every later corner, including the next
            // tooth's first, is joined with a line, so all teeth form one outline.
            if (path.elementCount() == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
    }
    path.closeSubpath();
    path.addEllipse(centre, hole, hole);
    // Odd-even filling leaves the hole ellipse, which lies wholly inside the outline, unpainted.
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

void gear(QPainter& p, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // In the 28x28 picture: centred at (14,14), tips at radius 12, roots at 9, hole radius 4,
    // eight teeth.
    p.drawPath(gearPath(QPointF(14, 14), 12, 9, 4, 8));
}

void setupButton(QPainter& p, const QColor& edge, const QColor& text, const QFont& font)
{
    p.setPen(QPen(edge, 1.5));
    p.setBrush(Qt::NoBrush);
    // The corner radius 17 is half the 34-pixel height, so the outline is a full pill shape. The
    // smaller gear and the label sit inside it.
    p.drawRoundedRect(QRectF(1, 1, 118, 34), 17, 17);
    p.setPen(Qt::NoPen);
    p.setBrush(text);
    p.drawPath(gearPath(QPointF(30, 18), 8, 6, 2.6, 8));
    QFont f = font;
    f.setPixelSize(15);
    p.setFont(f);
    p.setPen(text);
    p.drawText(QRectF(44, 0, 70, 36), Qt::AlignLeft | Qt::AlignVCenter, "Setup");
}

void tick(QPainter& p)
{
    p.setPen(roundPen(grey(71), 1.8));
    // A 12x12 tick of two strokes meeting at (5,9.5).
    p.drawPolyline(QPolygonF({QPointF(2, 6.5), QPointF(5, 9.5), QPointF(10, 3)}));
}

// The settings check box: a rounded square, ticked when on.
void checkBox(QPainter& p, const QColor& edge, const QColor& fill, const QColor& mark, bool on)
{
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(1.5, 1.5, 15, 15), 3, 3);
    // Only the on state draws the tick. The off, hover and disabled pictures differ just in the
    // edge and fill colours main passes in.
    if (on) {
        p.setPen(roundPen(mark, 2));
        p.drawPolyline(QPolygonF({QPointF(5, 9.2), QPointF(7.8, 12), QPointF(13, 5.8)}));
    }
}

// The settings radio button (also the slider handle): a ring, with a dot when chosen.
void radio(QPainter& p, const QColor& edge, const QColor& fill, const QColor& dot, bool on)
{
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1.5, 1.5, 15, 15));
    // The dot is centred at (9,9), the centre of the ring spanning 1.5 to 16.5, so it sits exactly
    // in the middle.
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        p.drawEllipse(QPointF(9, 9), 3.6, 3.6);
    }
}

void dropdownArrow(QPainter& p, const QColor& colour)
{
    QPainterPath arrow;
    // The triangle nearly fills the 9x7 picture, with its point at (4.5,5.5).
    arrow.moveTo(0.5, 1);
    arrow.lineTo(8.5, 1);
    arrow.lineTo(4.5, 5.5);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(arrow);
}

void appIcon(QPainter& p)
{
    // A 128x128 rounded tile shaded from grey 72 down to grey 23, carrying the same three
    // concentric discs as the logo's mark, centred at (64,64).
    QLinearGradient g(0, 0, 0, 128);
    g.setColorAt(0, grey(72));
    g.setColorAt(1, grey(23));
    p.setPen(QPen(grey(62), 2));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(6, 6, 116, 116), 26, 26);
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    p.drawEllipse(QPointF(64, 64), 38, 38);
    p.setBrush(grey(23));
    p.drawEllipse(QPointF(64, 64), 24, 24);
    p.setBrush(kOrange);
    p.drawEllipse(QPointF(64, 64), 9, 9);
}

// ---- Product pictures: clean front views on the gallery's dark background. Each family has
// its own silhouette and finish; each model its label and one front detail. Thumbnails are
// drawn on their own small grid with fewer, bolder parts, never scaled down.

const QColor kLed(120, 200, 90);
// Red used for record keys and symbols, the record light and the top band of the level meters.
const QColor kRecord(226, 52, 52);

// Picks the semibold family with DemiBold weight, or the regular family. The size is rounded
// because setPixelSize takes whole pixels, so 7.5 becomes 8. Letters are spaced at 108 percent.
QFont labelFont(qreal pixels, bool semibold = true)
{
    QFont f(semibold ? "CVN Open Sans Semibold" : "CVN Open Sans");
    if (semibold)
        f.setWeight(QFont::DemiBold);
    f.setPixelSize(qRound(pixels));
    f.setLetterSpacing(QFont::PercentageSpacing, 108);
    return f;
}

// Sets the label font and colour, then draws the string inside the box. Text is centred in the box
// unless another alignment is given.
void text(QPainter& p, const QRectF& box, const QString& s, qreal pixels, const QColor& colour,
          Qt::Alignment align = Qt::AlignCenter, bool semibold = true)
{
    p.setFont(labelFont(pixels, semibold));
    p.setPen(colour);
    p.drawText(box, align, s);
}

QLinearGradient vertical(const QRectF& r, const QColor& top, const QColor& bottom)
{
    // The gradient runs from the rectangle's top-left to its bottom-left corner, so colour changes
    // only with height. Its end points are in painter coordinates, so it follows the rectangle
    // wherever it is placed.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

// A body with a lit top edge and a dark outline that keeps it apart from the background.
void body(QPainter& p, const QRectF& r, qreal radius, const QColor& top, const QColor& bottom,
          const QColor& edge)
{
    // The 1.2-pixel dark outline is drawn with the body's gradient fill in one call.
    p.setPen(QPen(edge, 1.2));
    p.setBrush(vertical(r, top, bottom));
    p.drawRoundedRect(r, radius, radius);
    p.setPen(QPen(QColor(255, 255, 255, 46), 1));
    p.setBrush(Qt::NoBrush);
    // The highlight runs one pixel-and-a-bit under the top edge and is inset by 0.6 of the corner
    // radius at each end. This keeps it on the straight part of the edge instead of poking past
    // the rounded corners.
    const QRectF lit = r.adjusted(radius * 0.6, 1.2, -radius * 0.6, 0);
    p.drawLine(lit.topLeft(), lit.topRight());
}

void glass(QPainter& p, const QRectF& r, qreal radius = 3)
{
    p.setPen(QPen(grey(24), 1.2));
    // Screens are near-black, shaded from grey 30 at the top to grey 12 at the bottom, with a
    // 1.2-pixel outline.
    p.setBrush(vertical(r, grey(30), grey(12)));
    p.drawRoundedRect(r, radius, radius);
}

void led(QPainter& p, QPointF centre, qreal radius, const QColor& colour)
{
    // The glow reaches 2.2 times the light's radius. It fades from full colour to alpha 90 at 45
    // percent of that reach, then to transparent. With radius 2.4, the glow spans 5.28 pixels and
    // the lighter core 2.4.
    QRadialGradient g(centre, radius * 2.2);
    g.setColorAt(0, colour);
    g.setColorAt(0.45, QColor(colour.red(), colour.green(), colour.blue(), 90));
    g.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, radius * 2.2, radius * 2.2);
    p.setBrush(colour.lighter(125));
    p.drawEllipse(centre, radius, radius);
}

void roundButton(QPainter& p, QPointF centre, qreal radius, const QColor& face)
{
    p.setPen(QPen(grey(26), 1));
    // The face gradient is laid over the button's bounding square, so it runs from 35 percent
    // lighter at the top to 25 percent darker at the bottom.
    p.setBrush(vertical(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius),
                        face.lighter(135), face.darker(125)));
    p.drawEllipse(centre, radius, radius);
}

void keyButton(QPainter& p, const QRectF& r, const QColor& face, qreal radius = 2.5)
{
    p.setPen(QPen(grey(24), 1));
    // Like roundButton, but with a rounded rectangle and a slightly flatter shading (30 percent
    // lighter, 20 percent darker).
    p.setBrush(vertical(r, face.lighter(130), face.darker(120)));
    p.drawRoundedRect(r, radius, radius);
}

enum class Symbol { Play, Stop, Record, Rewind, Forward };

// Draws a transport symbol of size s centred on c. Play is a triangle from -0.4s to +0.55s. Stop
// is a 0.8s square. Record is a disc of radius 0.45s. Rewind and Forward are two triangles, each
// 0.45s wide. For Forward with s 9, they span x -4.05 to 0 and 0.45 to 4.5 around c.
void symbol(QPainter& p, QPointF c, qreal s, Symbol kind, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath path;
    switch (kind) {
    case Symbol::Play:
        path.moveTo(c + QPointF(-s * 0.4, -s * 0.5));
        path.lineTo(c + QPointF(s * 0.55, 0));
        path.lineTo(c + QPointF(-s * 0.4, s * 0.5));
        break;
    case Symbol::Stop:
        path.addRect(QRectF(c.x() - s * 0.4, c.y() - s * 0.4, s * 0.8, s * 0.8));
        break;
    case Symbol::Record:
        path.addEllipse(c, s * 0.45, s * 0.45);
        break;
    case Symbol::Rewind:
    case Symbol::Forward: {
        // d mirrors the two triangles horizontally, so one block of code draws both Forward and
        // Rewind.
        const qreal d = kind == Symbol::Forward ? 1 : -1;
        for (qreal o : {-0.45, 0.05}) {
            path.moveTo(c + QPointF(d * (o - 0.0) * s, -s * 0.42));
            path.lineTo(c + QPointF(d * (o + 0.45) * s, 0));
            path.lineTo(c + QPointF(d * (o - 0.0) * s, s * 0.42));
            path.closeSubpath();
        }
        break;
    }
    }
    // Closes the Play triangle, whose three points were added without closing.
    path.closeSubpath();
    p.drawPath(path);
}

// Level meters on a screen: bars in the accent colour, the loudest segment red.
void meters(QPainter& p, const QRectF& r, int rows, const QList<qreal>& levels)
{
    // Each row gets an equal share of the height. Its bar takes the middle 60 percent of that
    // share, leaving 20 percent above and below.
    const qreal gap = r.height() / rows;
    for (int i = 0; i < rows; ++i) {
        const QRectF bar(r.left(), r.top() + i * gap + gap * 0.2, r.width(), gap * 0.6);
        p.setPen(Qt::NoPen);
        p.setBrush(grey(45));
        p.drawRect(bar);
        // Rows beyond the given levels show 0.6. Green is drawn up to 0.7, orange from 0.7 to 0.9,
        // and red above 0.9. A level of 0.93 on a 100-pixel bar gives 70 green, 20 orange and 3
        // red pixels.
        const qreal level = levels.value(i, 0.6);
        p.setBrush(kLed);
        p.drawRect(QRectF(bar.left(), bar.top(), bar.width() * qMin(level, 0.7), bar.height()));
        if (level > 0.7) {
            p.setBrush(kOrange);
            p.drawRect(QRectF(bar.left() + bar.width() * 0.7, bar.top(),
                              bar.width() * (qMin(level, 0.9) - 0.7), bar.height()));
        }
        if (level > 0.9) {
            p.setBrush(kRecord);
            p.drawRect(QRectF(bar.left() + bar.width() * 0.9, bar.top(),
                              bar.width() * (level - 0.9), bar.height()));
        }
    }
}

// A drive bay with its tray handle and activity light.
void driveBay(QPainter& p, const QRectF& r, const QColor& handle, bool bold = false)
{
    p.setPen(QPen(grey(20), bold ? 1.4 : 1));
    p.setBrush(vertical(r, grey(36), grey(24)));
    p.drawRoundedRect(r, 2, 2);
    // Padding, LED room and grip height grow with the bay but are capped (9, 22 and 11 pixels), so
    // tall bays do not get oversized handles. For h 24: pad 7.2, LED room 22, grip 8.64 high and
    // r.width() - 29.2 wide.
    const qreal h = r.height();
    const qreal pad = qMin(h * 0.3, 9.0);
    const qreal ledRoom = qMin(h, 22.0);
    const qreal gripH = qMin(h * 0.36, 11.0);
    const QRectF grip(r.left() + pad, r.center().y() - gripH / 2, r.width() - pad - ledRoom, gripH);
    p.setPen(Qt::NoPen);
    p.setBrush(handle);
    p.drawRoundedRect(grip, gripH / 3, gripH / 3);
    // The LED sits centred in the reserved room at the right. Its radius is 0.1 of the height
    // (0.13 when bold), capped at 2.8; for h 24, not bold, that is 2.4.
    led(p, QPointF(r.right() - ledRoom / 2, r.center().y()), qMin(h * (bold ? 0.13 : 0.1), 2.8),
        kLed);
}

void slot(QPainter& p, const QRectF& r)
{
    // The corner radius is half the height, so every slot is a pill whatever its length.
    p.setPen(Qt::NoPen);
    p.setBrush(grey(12));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// The small network mark printed beside a network recorder's name.
void networkGlyph(QPainter& p, QPointF topLeft, qreal size, const QColor& colour, qreal pen);
// Both glyphs are drawn with the connection badges further down. Declaring them here lets
// network() and networkThumb() draw networkGlyph before its body appears.
void usbGlyph(QPainter& p, QPointF topLeft, qreal size, const QColor& colour, qreal pen);

// ---- Pocket recorders: upright hand-held bodies in dark rubber.

struct PocketModel
{
    // Text printed on the front above the card slot; the list in main uses it as the shown name.
    QString label;
    bool second; // the second generation: wider screen with time code, a four-way pad
};

void pocket(QPainter& p, const PocketModel& m)
{
    // The 128-pixel shell starts at x 96, so it is centred in the 320-pixel picture (96 + 64 =
    // 160).
    const QRectF shell(96, 12, 128, 196);
    body(p, shell, 20, grey(58), grey(34), grey(12));
    // Side grips.
    p.setPen(Qt::NoPen);
    p.setBrush(grey(26));
    for (qreal x : {shell.left() + 3, shell.right() - 9})
        p.drawRoundedRect(QRectF(x, shell.top() + 40, 6, 110), 3, 3);
    const QRectF plate = shell.adjusted(12, 10, -12, -10);
    p.setPen(QPen(grey(30), 1));
    p.setBrush(vertical(plate, grey(92), grey(64)));
    p.drawRoundedRect(plate, 12, 12);
    if (m.second) {
        p.setPen(QPen(kOrange, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(plate.left() + 14, plate.top() + 1.5),
                   QPointF(plate.right() - 14, plate.top() + 1.5));
    }

    // The plate is the shell inset by 12 and 10, at (108,22) and 104x176, so the screen starts at
    // x 117 and y 34. It is 86 pixels wide, and 66 high for the second generation or 54 for the
    // first.
    const QRectF screen(plate.left() + 9, plate.top() + 12, plate.width() - 18, m.second ? 66 : 54);
    glass(p, screen);
    const QRectF inner = screen.adjusted(7, 6, -7, -6);
    if (m.second) {
        text(p, QRectF(inner.left(), inner.top(), inner.width(), 22), "01:24:07", 17, kOrange);
        meters(p, QRectF(inner.left(), inner.top() + 28, inner.width(), 24), 2, {0.74, 0.62});
    } else {
        meters(p, QRectF(inner.left(), inner.top() + 14, inner.width(), 26), 2, {0.66, 0.58});
        led(p, QPointF(inner.left() + 4, inner.top() + 5), 2.4, kRecord);
        text(p, QRectF(inner.left() + 10, inner.top() - 2, 60, 14), "REC", 9, grey(200),
             Qt::AlignLeft | Qt::AlignVCenter);
    }

    // The control row sits a fixed distance under the screen: y 136 for the second generation, 126
    // for the first, given the screen heights above.
    const qreal y = screen.bottom() + (m.second ? 36 : 38);
    if (m.second) {
        // A four-way pad round a centre key, the record key beside it.
        const QPointF c(plate.center().x() - 14, y);
        p.setPen(QPen(grey(24), 1));
        p.setBrush(vertical(QRectF(c.x() - 24, c.y() - 24, 48, 48), grey(70), grey(42)));
        p.drawEllipse(c, 24, 24);
        roundButton(p, c, 10, grey(100));
        p.setPen(Qt::NoPen);
        p.setBrush(grey(200));
        // Four marks at 0, 90, 180 and 270 degrees, at radius 17.5. That places them between the
        // centre key (radius 10) and the pad's rim (radius 24).
        for (int i = 0; i < 4; ++i) {
            const qreal a = qDegreesToRadians(90.0 * i);
            p.drawEllipse(c + QPointF(qCos(a), qSin(a)) * 17.5, 1.8, 1.8);
        }
        roundButton(p, QPointF(plate.right() - 20, y - 6), 9, kRecord);
    } else {
        const qreal step = 28;
        // Three keys 28 apart. Starting one step left of the plate's centre puts the middle key,
        // the record key, exactly at the centre.
        const qreal x0 = plate.center().x() - step;
        const Symbol kinds[] = {Symbol::Stop, Symbol::Record, Symbol::Play};
        for (int i = 0; i < 3; ++i) {
            const QPointF c(x0 + i * step, y);
            roundButton(p, c, 10, i == 1 ? grey(120) : grey(96));
            symbol(p, c, 9, kinds[i], i == 1 ? kRecord : grey(30));
        }
    }
    // Name, then the card slot at the foot.
    text(p, QRectF(plate.left(), plate.bottom() - 40, plate.width(), 18), m.label, 11, grey(226));
    slot(p, QRectF(plate.center().x() - 22, plate.bottom() - 14, 44, 4));
}

void pocketThumb(QPainter& p, const PocketModel& m)
{
    // The thumbnail shell is 40 wide at x 28, so it is centred in the 96-pixel thumbnail (28 + 20
    // = 48).
    const QRectF shell(28, 2, 40, 62);
    body(p, shell, 8, grey(60), grey(34), grey(12));
    const QRectF plate = shell.adjusted(4, 3, -4, -3);
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(plate, grey(98), grey(66)));
    p.drawRoundedRect(plate, 5, 5);
    if (m.second) {
        p.setPen(QPen(kOrange, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(plate.left() + 5, plate.top() + 1),
                   QPointF(plate.right() - 5, plate.top() + 1));
    }
    const QRectF screen(plate.left() + 3, plate.top() + 4, plate.width() - 6, m.second ? 21 : 17);
    glass(p, screen, 1.5);
    p.setPen(Qt::NoPen);
    if (m.second) {
        p.setBrush(kOrange);
        p.drawRect(QRectF(screen.left() + 3, screen.top() + 4, screen.width() - 6, 5));
        p.setBrush(kLed);
        p.drawRect(QRectF(screen.left() + 3, screen.top() + 13, screen.width() * 0.6, 3));
    } else {
        p.setBrush(kLed);
        p.drawRect(QRectF(screen.left() + 3, screen.top() + 5, screen.width() * 0.62, 3));
        p.drawRect(QRectF(screen.left() + 3, screen.top() + 10, screen.width() * 0.5, 3));
    }
    const qreal y = screen.bottom() + (m.second ? 12 : 11);
    if (m.second) {
        roundButton(p, QPointF(plate.center().x() - 4, y), 7, grey(64));
        // A large and a small round button on the same centre stand for the pad and its centre
        // key.
        roundButton(p, QPointF(plate.center().x() - 4, y), 3, grey(110));
        roundButton(p, QPointF(plate.right() - 5, y - 3), 3.2, kRecord);
    } else {
        for (int i = -1; i <= 1; ++i)
            roundButton(p, QPointF(plate.center().x() + i * 9, y), 3.4,
                        i == 0 ? kRecord : grey(110));
    }
    // The second generation is marked by a "2" at the foot; the first shows its card slot there
    // instead.
    if (m.second)
        text(p, QRectF(plate.left(), plate.bottom() - 12, plate.width(), 11), "2", 10, grey(235));
    else
        slot(p, QRectF(plate.center().x() - 8, plate.bottom() - 6, 16, 2));
}

// ---- Bench recorders: wide desktop boxes with a brushed silver front and feet.

struct BenchModel
{
    QString label;
    QString badge; // an accent plate on the front: "MAX", "UHD"; empty for none
    int bays;      // drive bays
    bool screen;
    bool connectors; // a row of video connectors on the front
    bool slim;
};

void bench(QPainter& p, const BenchModel& m)
{
    // Slim boxes are 84 high, others 108. Either way the box is centred on y 110, the middle of
    // the 220-pixel picture: a 108-high box spans 56 to 164.
    const qreal h = m.slim ? 84 : 108;
    const QRectF box(22, 110 - h / 2, 276, h);
    // Feet first, so the body sits on them.
    p.setPen(Qt::NoPen);
    p.setBrush(grey(14));
    // The feet start 2 pixels above the box's bottom. Because they are drawn before the body, the
    // body covers that strip and the feet show only below it.
    for (qreal x : {box.left() + 22, box.right() - 52})
        p.drawRoundedRect(QRectF(x, box.bottom() - 2, 30, 8), 2, 2);
    body(p, box, 7, grey(74), grey(44), grey(12));
    const QRectF face = box.adjusted(6, 6, -6, -6);
    p.setPen(QPen(grey(60), 1));
    p.setBrush(vertical(face, grey(196), grey(146)));
    p.drawRoundedRect(face, 4, 4);
    // Brushed finish.
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    // Faint white lines every 4 pixels across the face give the brushed look.
    for (qreal y = face.top() + 4; y < face.bottom() - 2; y += 4)
        p.drawLine(QPointF(face.left() + 3, y), QPointF(face.right() - 3, y));

    // x is a cursor moving left to right. Each group of parts advances it by its own width plus a
    // gap, so the next group follows without overlap: bays add 104, the card slot 88, the screen
    // its width plus 12.
    qreal x = face.left() + 12;
    const qreal top = face.top() + 10;
    if (m.bays > 0) {
        // Two bays are 24 high with a 6-pixel gap (54 in all); a single bay is 28 high.
        const qreal bayH = m.bays > 1 ? 24 : 28;
        for (int i = 0; i < m.bays; ++i)
            driveBay(p, QRectF(x, top + i * (bayH + 6), 92, bayH), grey(150));
        x += 104;
    } else {
        // Card slot and three status lights in place of a drive.
        slot(p, QRectF(x, top + 8, 70, 5));
        for (int i = 0; i < 3; ++i)
            led(p, QPointF(x + 6 + i * 14, top + 30), 2.6, i == 2 ? kOrange : kLed);
        x += 88;
    }
    if (m.screen) {
        const qreal w = m.bays > 1 ? 92 : 72;
        const QRectF screen(x, top, w, m.bays > 1 ? 54 : 44);
        glass(p, screen);
        // Three rows for one bay, four for two; the third level, 0.93, reaches into the red band.
        meters(p, screen.adjusted(7, 8, -7, -8), m.bays > 1 ? 4 : 3, {0.72, 0.6, 0.93, 0.55});
        x += w + 12;
    }
    if (m.connectors) {
        // A 2x2 grid of round connectors 22 pixels apart. Without connectors, a 2x2 grid of small
        // keys takes their place.
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const QPointF c(x + 9 + i * 22, top + 9 + j * 22);
                p.setPen(QPen(grey(70), 1));
                p.setBrush(vertical(QRectF(c.x() - 8, c.y() - 8, 16, 16), grey(220), grey(150)));
                p.drawEllipse(c, 8, 8);
                p.setBrush(grey(30));
                p.drawEllipse(c, 3.2, 3.2);
            }
        x += 50;
    } else {
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                keyButton(p, QRectF(x + i * 20, top + 4 + j * 18, 15, 12), grey(86));
        x += 44;
    }
    // Power key at the right edge, the name under the parts, the accent plate at the top right.
    roundButton(p, QPointF(face.right() - 16, face.bottom() - 16), 7, grey(70));
    p.setPen(QPen(kLed, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The arc starts at 120 degrees and sweeps 300, so it ends at 60 and leaves its gap centred at
    // the top, round the power key.
    p.drawArc(QRectF(face.right() - 20, face.bottom() - 20, 8, 8), 120 * 16, 300 * 16);
    text(p, QRectF(face.left() + 12, face.bottom() - 22, 180, 16), m.label, 11, grey(40),
         Qt::AlignLeft | Qt::AlignVCenter);
    // The accent plate is drawn only for models with a non-empty badge.
    if (!m.badge.isEmpty()) {
        const QRectF plate(face.right() - 80, face.bottom() - 24, 42, 17);
        p.setPen(Qt::NoPen);
        p.setBrush(kOrange);
        p.drawRoundedRect(plate, 3, 3);
        text(p, plate, m.badge, 10, grey(23));
    }
}

void benchThumb(QPainter& p, const BenchModel& m)
{
    // Thumbnail boxes are 30 or 40 high and centred on y 33, the middle of the 66-pixel thumbnail.
    const qreal h = m.slim ? 30 : 40;
    const QRectF box(4, 33 - h / 2, 88, h);
    p.setPen(Qt::NoPen);
    p.setBrush(grey(14));
    for (qreal x : {box.left() + 8, box.right() - 20})
        p.drawRect(QRectF(x, box.bottom() - 1, 12, 4));
    body(p, box, 4, grey(74), grey(44), grey(12));
    const QRectF face = box.adjusted(3, 3, -3, -3);
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(face, grey(200), grey(150)));
    p.drawRoundedRect(face, 2, 2);
    // Models without bays get a slot, three lights and fixed "LITE" text instead of their label,
    // and return before the bay, screen and column layout.
    if (m.bays == 0) {
        slot(p, QRectF(face.left() + 5, face.top() + 6, 30, 3));
        for (int i = 0; i < 3; ++i)
            led(p, QPointF(face.left() + 7 + i * 8, face.top() + 16), 1.8, i == 2 ? kOrange : kLed);
        text(p, QRectF(face.right() - 36, face.top(), 34, face.height()), "LITE", 9, grey(40));
        return;
    }
    // Bays, screen and a right-hand column: the accent plate over connectors or keys.
    const qreal bayH = m.bays > 1 ? 13 : 16;
    for (int i = 0; i < m.bays; ++i)
        driveBay(p, QRectF(face.left() + 3, face.top() + 3 + i * (bayH + 2), 32, bayH), grey(150),
                 true);
    const QRectF screen(face.left() + 38, face.top() + 3, 20, m.bays > 1 ? 28 : 20);
    glass(p, screen, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kLed);
    // Three or four green bars 6 pixels apart inside the small screen, alternately 13 and 9 wide.
    for (int i = 0; i < (m.bays > 1 ? 4 : 3); ++i)
        p.drawRect(QRectF(screen.left() + 3, screen.top() + 3.5 + i * 6, (i % 2 ? 9 : 13), 3));
    const qreal x = face.left() + 61;
    qreal y = face.top() + 3;
    // The badge takes the top of the right-hand column and moves y down 14 pixels, so the
    // connectors or keys sit under it.
    if (!m.badge.isEmpty()) {
        const QRectF plate(x, y, 20, 11);
        p.setBrush(kOrange);
        p.drawRoundedRect(plate, 2, 2);
        text(p, plate.adjusted(-3, 0, 3, 0), m.badge, 7.5, grey(23));
        y += 14;
    }
    if (m.connectors) {
        for (int i = 0; i < 2; ++i) {
            const QPointF c(x + 4.5 + i * 11, y + 5);
            p.setPen(QPen(grey(70), 1));
            p.setBrush(grey(215));
            p.drawEllipse(c, 4.5, 4.5);
            p.setBrush(grey(30));
            p.drawEllipse(c, 1.6, 1.6);
        }
    } else {
        // Keys fill two rows when there is no badge and one row when the badge takes the upper
        // space.
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < (m.badge.isEmpty() ? 2 : 1); ++j)
                keyButton(p, QRectF(x + i * 11, y + j * 10, 9, 7), grey(86), 1.5);
    }
}

// ---- Network recorders: dark rack units (or a desktop box) with the network mark.

struct NetworkModel
{
    QString label;
    // Which set of front parts networkFront draws for the model.
    enum Front { Oled, Cards, OneBay, TwoBays, BigScreen, Ring } front;
    // The body's height in units of 62 pixels; 0 also switches to feet instead of rack ears.
    int rackUnits; // 0: a desktop box without rack ears
};

// The model's own front parts, laid out in the room given; a thumbnail's are bolder and fewer.
void networkFront(QPainter& p, const QRectF& r, NetworkModel::Front front, bool thumb)
{
    // Every part is placed from r's centre or edges and scaled from r's height. The same code
    // serves the full picture and the thumbnail, with thumb only changing gaps, pen widths and
    // detail.
    const QPointF c = r.center();
    switch (front) {
    case NetworkModel::Oled: {
        // The screen is at most 3.4 times as wide as it is tall. For a 98x38 room, 3.4 x 38 is
        // 129.2, so the screen takes the full 98.
        const qreal w = qMin(r.width(), r.height() * 3.4);
        const QRectF screen(c.x() - w / 2, c.y() - r.height() * 0.38, w, r.height() * 0.76);
        glass(p, screen, 2);
        if (thumb) {
            p.setPen(Qt::NoPen);
            p.setBrush(kOrange);
            p.drawRect(QRectF(screen.left() + 3, c.y() - 1.5, screen.width() * 0.62, 3));
        } else {
            text(p, screen.adjusted(4, 0, -4, 0), "192.168.1.20", 11, kOrange);
        }
        break;
    }
    case NetworkModel::Cards: {
        const qreal gap = thumb ? 3 : 10;
        // Two cards share the width left after one gap, each 60 percent of the room's height.
        const qreal w = (r.width() - gap) / 2;
        for (int i = 0; i < 2; ++i) {
            const QRectF card(r.left() + i * (w + gap), c.y() - r.height() * 0.3, w,
                              r.height() * 0.6);
            p.setPen(QPen(grey(20), 1));
            p.setBrush(grey(28));
            p.drawRoundedRect(card, 2, 2);
            slot(p, QRectF(card.left() + w * 0.12, card.center().y() - (thumb ? 1 : 2),
                           w * (thumb ? 0.76 : 0.56), thumb ? 2 : 4));
            if (!thumb)
                led(p, QPointF(card.right() - 8, card.center().y()), 2.4, kLed);
        }
        break;
    }
    case NetworkModel::OneBay: {
        // A single bay is at most 4.2 times as wide as it is tall, centred in the room.
        const qreal w = qMin(r.width(), r.height() * 4.2);
        driveBay(p, QRectF(c.x() - w / 2, c.y() - r.height() * 0.36, w, r.height() * 0.72),
                 grey(120), thumb);
        break;
    }
    case NetworkModel::TwoBays: {
        const qreal gap = thumb ? 2 : 8;
        const qreal w = (r.width() - gap) / 2;
        for (int i = 0; i < 2; ++i)
            driveBay(
                p,
                QRectF(r.left() + i * (w + gap), c.y() - r.height() * 0.36, w, r.height() * 0.72),
                kOrange, thumb);
        break;
    }
    case NetworkModel::BigScreen: {
        const qreal gap = thumb ? 2 : 8;
        // The screen takes the left half less half the gap. Two bays stacked in the right half
        // take the rest, each half the height less half the gap.
        const QRectF screen(r.left(), r.top(), r.width() * 0.5 - gap / 2, r.height());
        glass(p, screen);
        meters(p,
               screen.adjusted(screen.width() * 0.1, r.height() * 0.14, -screen.width() * 0.1,
                               -r.height() * 0.14),
               thumb ? 3 : 4, {0.7, 0.58, 0.92, 0.66});
        const qreal bayH = (r.height() - gap) / 2;
        for (int i = 0; i < 2; ++i)
            driveBay(p,
                     QRectF(screen.right() + gap, r.top() + i * (bayH + gap),
                            r.width() - screen.width() - gap, bayH),
                     grey(120), thumb);
        break;
    }
    case NetworkModel::Ring: {
        // The ring's radius is 0.46 of the height. Its orange arc starts at the top (90 degrees)
        // and sweeps 270 degrees clockwise (negative span), leaving one quarter open.
        const qreal radius = r.height() * 0.46;
        p.setPen(QPen(grey(22), thumb ? 1.5 : 3));
        p.setBrush(vertical(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius),
                            grey(76), grey(40)));
        p.drawEllipse(c, radius, radius);
        const qreal in = radius * 0.22;
        p.setPen(QPen(kOrange, thumb ? 2 : 4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(
            QRectF(c.x() - radius + in, c.y() - radius + in, 2 * (radius - in), 2 * (radius - in)),
            90 * 16, -270 * 16);
        break;
    }
    }
}

void network(QPainter& p, const NetworkModel& m)
{
    const bool desk = m.rackUnits == 0;
    // One rack unit is 62 pixels high. A two-unit body is 124 high, centred on y 110 from 48 to
    // 172. A desktop box is 92 high and narrower (180 wide).
    const qreal unit = 62;
    const qreal h = desk ? 92 : unit * m.rackUnits;
    const QRectF box = desk ? QRectF(70, 110 - h / 2, 180, h) : QRectF(24, 110 - h / 2, 272, h);
    if (!desk) {
        // Rack ears with their mounting slots.
        for (qreal x : {6.0, 296.0}) {
            const QRectF ear(x, box.top(), 18, h);
            p.setPen(QPen(grey(12), 1.2));
            p.setBrush(vertical(ear, grey(84), grey(52)));
            p.drawRoundedRect(ear, 3, 3);
            for (int u = 0; u < m.rackUnits; ++u)
                slot(p, QRectF(x + 5, box.top() + unit * u + unit / 2 - 4, 8, 8));
        }
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(grey(14));
        for (qreal x : {box.left() + 16, box.right() - 40})
            p.drawRoundedRect(QRectF(x, box.bottom() - 2, 24, 7), 2, 2);
    }
    body(p, box, desk ? 12 : 4, grey(66), grey(36), grey(10));
    const QRectF face = box.adjusted(6, 6, -6, -6);
    // Name with the network mark over the link lights, in a column on the left (along the
    // foot of the desktop box).
    const QRectF nameBox = desk ? QRectF(face.left() + 8, face.bottom() - 18, 120, 14)
                                : QRectF(face.left() + 6, face.top() + 4, 104, 14);
    // The network mark takes the first 12 pixels of the name box. The label starts 17 pixels in,
    // so it clears the mark with a gap.
    networkGlyph(p, QPointF(nameBox.left(), nameBox.top() + 1), 12, grey(200), 1.2);
    text(p, nameBox.adjusted(17, 0, 0, 0), m.label, 10, grey(222),
         Qt::AlignLeft | Qt::AlignVCenter);
    const QPointF firstLed = desk ? QPointF(face.right() - 30, face.bottom() - 11)
                                  : QPointF(face.left() + 10, face.bottom() - 10);
    led(p, firstLed, 2.4, kLed);
    led(p, firstLed + QPointF(12, 0), 2.4, kOrange);
    QRectF parts;
    if (desk) {
        parts = face.adjusted(10, 6, -10, -26);
    } else {
        // Vents at the right end where the front leaves room for them.
        const bool vents = m.front != NetworkModel::TwoBays && m.front != NetworkModel::BigScreen;
        if (vents) {
            p.setPen(QPen(grey(22), 2, Qt::SolidLine, Qt::RoundCap));
            // Vent lines every 6 pixels from 34 to 4 inside the right edge: five lines, since a
            // line at exactly right - 4 is excluded.
            for (qreal x = face.right() - 34; x < face.right() - 4; x += 6)
                p.drawLine(QPointF(x, face.top() + 10), QPointF(x, face.bottom() - 10));
        }
        // The parts start 116 pixels into the face, past the name column. For a one-unit body with
        // vents, the face is 260 wide, so the room is 260 - 116 - 46 = 98 wide and 38 high.
        parts = QRectF(face.left() + 116, face.top() + 6, face.width() - 116 - (vents ? 46 : 8),
                       face.height() - 12);
    }
    networkFront(p, parts, m.front, false);
}

void networkThumb(QPainter& p, const NetworkModel& m)
{
    const bool desk = m.rackUnits == 0;
    // Thumbnails use their own heights rather than scaling the picture: 28 for one rack unit, 48
    // for more, 40 for a desktop box.
    const qreal h = desk ? 40 : (m.rackUnits > 1 ? 48 : 28);
    const QRectF box = desk ? QRectF(18, 31 - h / 2, 60, h) : QRectF(8, 33 - h / 2, 80, h);
    if (!desk) {
        // The 6-pixel ears at 2 and 88 meet the 80-pixel box spanning 8 to 88 exactly.
        for (qreal x : {2.0, 88.0}) {
            const QRectF ear(x, box.top(), 6, h);
            p.setPen(QPen(grey(12), 1));
            p.setBrush(grey(70));
            p.drawRoundedRect(ear, 1.5, 1.5);
        }
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(grey(14));
        for (qreal x : {box.left() + 6, box.right() - 16})
            p.drawRect(QRectF(x, box.bottom() - 1, 10, 4));
    }
    body(p, box, desk ? 6 : 2.5, grey(70), grey(38), grey(10));
    const QRectF face = box.adjusted(3, 3, -3, -3);
    if (desk) {
        networkGlyph(p, QPointF(face.left() + 2, face.bottom() - 10), 9, grey(215), 1.3);
        led(p, QPointF(face.right() - 5, face.bottom() - 5), 1.7, kLed);
        // The desktop thumbnail keeps its glyph and light along the foot and returns before the
        // rack layout below.
        networkFront(p, face.adjusted(6, 2, -6, -12), m.front, true);
        return;
    }
    networkGlyph(p, QPointF(face.left() + 1, face.top() + 1), 10, grey(215), 1.3);
    led(p, QPointF(face.left() + 5, face.bottom() - 3), 1.7, kLed);
    networkFront(p, QRectF(face.left() + 15, face.top() + 1, face.width() - 16, face.height() - 2),
                 m.front, true);
}

// ---- Deck controller: a control surface with its jog wheel.

void deckController(QPainter& p, bool thumb)
{
    // The thumbnail draws its own simplified panel: a display bar, three keys with Play green and
    // Record red, and a small jog wheel with an orange dimple.
    if (thumb) {
        const QRectF panel(3, 6, 90, 54);
        body(p, panel, 6, grey(70), grey(38), grey(10));
        glass(p, QRectF(10, 13, 38, 12), 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(kOrange);
        p.drawRect(QRectF(13, 17, 30, 4));
        const Symbol kinds[] = {Symbol::Play, Symbol::Stop, Symbol::Record};
        for (int i = 0; i < 3; ++i) {
            const QRectF key(10 + i * 13, 36, 11, 14);
            keyButton(p, key, i == 0 ? QColor(60, 120, 55) : grey(86), 2);
            symbol(p, key.center(), 6, kinds[i], i == 2 ? kRecord : grey(230));
        }
        const QPointF c(71, 33);
        p.setPen(QPen(grey(16), 1.2));
        // Jog wheel rim shaded light to dark, with a darker dished centre of radius 12.
        p.setBrush(vertical(QRectF(c.x() - 17, c.y() - 17, 34, 34), grey(150), grey(70)));
        p.drawEllipse(c, 17, 17);
        p.setBrush(vertical(QRectF(c.x() - 12, c.y() - 12, 24, 24), grey(48), grey(70)));
        p.drawEllipse(c, 12, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(kOrange);
        p.drawEllipse(c + QPointF(5, -5), 2.6, 2.6);
        return;
    }
    const QRectF panel(16, 34, 288, 156);
    body(p, panel, 14, grey(72), grey(36), grey(10));
    const QRectF deck = panel.adjusted(8, 8, -8, -8);
    p.setPen(QPen(grey(26), 1));
    p.setBrush(vertical(deck, grey(56), grey(42)));
    p.drawRoundedRect(deck, 9, 9);

    // Time code display and the product's name.
    const QRectF display(deck.left() + 14, deck.top() + 14, 132, 34);
    glass(p, display);
    text(p, display, "00:59:58:12", 16, kOrange);
    text(p, QRectF(deck.left() + 14, deck.bottom() - 20, 160, 14), "ALDER CONTROL", 10, grey(214),
         Qt::AlignLeft | Qt::AlignVCenter);
    // Two rows of small keys for decks and clips.
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 5; ++i) {
            // Two rows of five keys 27 pixels apart; only the first key of the top row is amber.
            const QRectF key(deck.left() + 14 + i * 27, deck.top() + 58 + row * 17, 22, 12);
            keyButton(p, key, row == 0 && i == 0 ? QColor(170, 120, 20) : grey(92));
        }
    // Transport keys.
    const Symbol kinds[] = {Symbol::Rewind, Symbol::Play, Symbol::Stop, Symbol::Forward,
                            Symbol::Record};
    // Five transport keys in the order of kinds. The Play key's face is green and the Record
    // symbol is red.
    for (int i = 0; i < 5; ++i) {
        const QRectF key(deck.left() + 14 + i * 27, deck.top() + 96, 22, 20);
        keyButton(p, key, i == 1 ? QColor(62, 128, 58) : grey(92), 3);
        symbol(p, key.center(), 9, kinds[i], i == 4 ? kRecord : grey(235));
    }
    // The jog wheel: a knurled rim, a dished centre and its finger dimple.
    const QPointF c(deck.right() - 66, deck.center().y());
    // The rim stays flat grey out to 80 percent of its 58-pixel radius, then darkens to its edge.
    QRadialGradient rim(c, 58);
    rim.setColorAt(0.8, grey(150));
    rim.setColorAt(1, grey(80));
    p.setPen(QPen(grey(14), 1.5));
    p.setBrush(rim);
    p.drawEllipse(c, 58, 58);
    p.setPen(QPen(grey(90), 1));
    // Seventy-two knurl lines, one every 5 degrees, from radius 50 to 57, just inside the rim's
    // edge.
    for (int i = 0; i < 72; ++i) {
        const qreal a = qDegreesToRadians(i * 5.0);
        const QPointF d(qCos(a), qSin(a));
        p.drawLine(c + d * 50, c + d * 57);
    }
    // The dish's light spot is offset up and to the left of the wheel's centre, so the 46-pixel
    // centre looks lit from above.
    QRadialGradient dish(c + QPointF(-10, -14), 60);
    dish.setColorAt(0, grey(86));
    dish.setColorAt(1, grey(34));
    p.setPen(QPen(grey(22), 1.2));
    p.setBrush(dish);
    p.drawEllipse(c, 46, 46);
    p.setPen(QPen(kOrange, 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // An orange arc at radius 52.5 from 60 to 120 degrees, over the knurl band at the top of the
    // wheel.
    p.drawArc(QRectF(c.x() - 52.5, c.y() - 52.5, 105, 105), 60 * 16, 60 * 16);
    p.setPen(QPen(grey(26), 1));
    // The dimple's gradient runs dark at the top to light at the bottom, the reverse of the keys,
    // so it reads as pressed in.
    p.setBrush(vertical(QRectF(c.x() + 12, c.y() - 30, 16, 16), grey(30), grey(70)));
    p.drawEllipse(QPointF(c.x() + 20, c.y() - 22), 8, 8);
}

// ---- Connection badges: how a unit is reached, readable at a glance.

void usbGlyph(QPainter& p, QPointF o, qreal size, const QColor& colour, qreal pen)
{
    // The glyph is laid out on a 24-unit grid scaled by k. For size 12, k is 0.5 and grid point
    // (12,19) lands 6 and 9.5 pixels from o. The pen width is not scaled; callers pass it.
    const qreal k = size / 24.0;
    auto at = [&](qreal x, qreal y) { return o + QPointF(x * k, y * k); };
    p.setPen(roundPen(colour, pen));
    p.setBrush(Qt::NoBrush);
    p.drawLine(at(12, 5.5), at(12, 19));
    p.drawPolyline(QPolygonF({at(12, 15.5), at(6.5, 12), at(6.5, 9.5)}));
    p.drawPolyline(QPolygonF({at(12, 13.5), at(17.5, 10.5), at(17.5, 8.5)}));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath head;
    head.moveTo(at(12, 1.5));
    head.lineTo(at(15, 6.5));
    head.lineTo(at(9, 6.5));
    head.closeSubpath();
    p.drawPath(head);
    p.drawEllipse(at(6.5, 8.3), 2.1 * k, 2.1 * k);
    p.drawRect(QRectF(at(15.6, 5.2), QSizeF(3.8 * k, 3.8 * k)));
    p.drawEllipse(at(12, 20.3), 2.7 * k, 2.7 * k);
}

void networkGlyph(QPainter& p, QPointF o, qreal size, const QColor& colour, qreal pen)
{
    // The same 24-unit grid as usbGlyph: one box at the top, two at the bottom, joined by a T of
    // strokes through (12,12).
    const qreal k = size / 24.0;
    auto at = [&](qreal x, qreal y) { return o + QPointF(x * k, y * k); };
    auto box = [&](qreal x, qreal y, qreal w, qreal h) {
        return QRectF(at(x, y), QSizeF(w * k, h * k));
    };
    p.setPen(roundPen(colour, pen));
    p.setBrush(Qt::NoBrush);
    p.drawLine(at(12, 8), at(12, 12));
    p.drawLine(at(5, 12), at(19, 12));
    p.drawLine(at(5, 12), at(5, 15.5));
    p.drawLine(at(19, 12), at(19, 15.5));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const qreal r = 1.4 * k;
    p.drawRoundedRect(box(8, 2, 8, 6.5), r, r);
    p.drawRoundedRect(box(1, 15.5, 8, 6.5), r, r);
    p.drawRoundedRect(box(15, 15.5, 8, 6.5), r, r);
}

enum class Link { Usb, Network, Both };

// Beside the device's name under its gallery picture: the glyphs alone, in the status text's
// grey.
void launcherBadge(QPainter& p, Link link)
{
    // For both links, the USB glyph spans 0 to 24, a divider sits at x 28 and the network glyph
    // spans 32 to 56. This matches the 56-pixel width main gives that picture.
    const QColor colour = grey(176);
    if (link == Link::Both) {
        usbGlyph(p, QPointF(0, 0), 24, colour, 1.9);
        p.setPen(roundPen(grey(94), 1.5));
        p.drawLine(QPointF(28, 6), QPointF(28, 18));
        networkGlyph(p, QPointF(32, 0), 24, colour, 1.9);
    } else if (link == Link::Usb) {
        usbGlyph(p, QPointF(0, 0), 24, colour, 1.9);
    } else {
        networkGlyph(p, QPointF(0, 0), 24, colour, 1.9);
    }
}

// In the card's header: the glyphs on a rounded tile.
void cardBadge(QPainter& p, Link link)
{
    // The tile is 64 wide for both glyphs and 34 for one, inset by 0.75 so the 1.5-pixel border
    // stays inside the picture. It is 32.5 high within the 34-pixel picture.
    const qreal w = link == Link::Both ? 64 : 34;
    const QRectF tile(0.75, 0.75, w - 1.5, 32.5);
    p.setPen(QPen(grey(94), 1.5));
    p.setBrush(vertical(tile, grey(72), grey(45)));
    p.drawRoundedRect(tile, 8, 8);
    const QColor colour = grey(232);
    if (link == Link::Both) {
        usbGlyph(p, QPointF(5, 5), 24, colour, 2);
        p.setPen(roundPen(grey(110), 1.2));
        p.drawLine(QPointF(32, 9), QPointF(32, 25));
        networkGlyph(p, QPointF(35, 5), 24, colour, 2);
    } else if (link == Link::Usb) {
        usbGlyph(p, QPointF(5, 5), 24, colour, 2);
    } else {
        networkGlyph(p, QPointF(5, 5), 24, colour, 2);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // The GUI application object must exist before fonts are registered and text is drawn into
    // images.
    QGuiApplication app(argc, argv);
    const QString fonts = kResources + "/fonts/";
    // The bundled fonts are registered before any picture is drawn, so the family names used by
    // labelFont, noDevice and main resolve to them.
    for (const char* f : {"OpenSans-Light.ttf", "OpenSans-Regular.ttf", "OpenSans-Semibold.ttf"})
        QFontDatabase::addApplicationFont(fonts + f);
    QFont semibold("CVN Open Sans Semibold");
    semibold.setWeight(QFont::DemiBold);
    QFont regular("CVN Open Sans");

    // mkpath creates any missing parent folders and also succeeds when the folder already exists.
    const QString out = kResources + "/images";
    QDir().mkpath(out);

    // Frames are numbered 1 to 12 in their file names, while spinnerFrame's head runs 0 to 11;
    // frame n has its brightest spoke at position n - 1.
    for (int n = 1; n <= 12; ++n)
        save(out, QStringLiteral("Busy_Frame_%1").arg(n), {24, 24},
             [n](QPainter& p) { spinnerFrame(p, n - 1); });
    save(out, "Busy_Close", {24, 24}, closeCircle);
    save(out, "Cross", {32, 32}, [](QPainter& p) { plusCircle(p, grey(146)); });
    save(out, "Cross_Hover", {32, 32}, [](QPainter& p) { plusCircle(p, grey(241)); });
    save(out, "Dot_Off", {10, 10}, [](QPainter& p) { dot(p, grey(71)); });
    save(out, "Dot_On", {10, 10}, [](QPainter& p) { dot(p, grey(208)); });
    save(out, "Dropdown", {30, 29}, dropdown);
    save(out, "Field_Icon_Alert", {16, 16}, alertIcon);
    save(out, "Field_Icon_OK", {16, 16}, okIcon);
    save(out, "Gallery", {24, 24}, [](QPainter& p) { galleryIcon(p, grey(119)); });
    save(out, "GalleryHover", {24, 24}, [](QPainter& p) { galleryIcon(p, grey(241)); });
    save(out, "List", {24, 24}, [](QPainter& p) { listIcon(p, grey(119)); });
    save(out, "ListHover", {24, 24}, [](QPainter& p) { listIcon(p, grey(241)); });
    save(out, "LeftArrow", {32, 64}, [](QPainter& p) { chevron(p, true, grey(94)); });
    save(out, "LeftArrow_Hover", {32, 64}, [](QPainter& p) { chevron(p, true, grey(208)); });
    save(out, "RightArrow", {32, 64}, [](QPainter& p) { chevron(p, false, grey(94)); });
    save(out, "RightArrow_Hover", {32, 64}, [](QPainter& p) { chevron(p, false, grey(208)); });
    // Each enabled picture uses grey 94; its disabled twin uses the lighter grey 208.
    save(out, "Link", {20, 20}, [](QPainter& p) { chainLink(p, true, grey(94)); });
    save(out, "Link_Disabled", {20, 20}, [](QPainter& p) { chainLink(p, true, grey(208)); });
    save(out, "Unlink", {20, 20}, [](QPainter& p) { chainLink(p, false, grey(94)); });
    save(out, "Unlink_Disabled", {20, 20}, [](QPainter& p) { chainLink(p, false, grey(208)); });
    save(out, "Logo", {150, 40}, [&](QPainter& p) { logo(p, semibold); });
    save(out, "NoDevice", {320, 220}, noDevice);
    save(out, "BadInstall", {320, 220}, badInstall);
    save(out, "Refresh", {20, 20}, refresh);
    save(out, "Settings", {28, 28}, [](QPainter& p) { gear(p, grey(94)); });
    save(out, "Settings_Push", {28, 28}, [](QPainter& p) { gear(p, grey(45)); });
    save(out, "Settings_Disabled", {28, 28}, [](QPainter& p) { gear(p, grey(181)); });
    save(out, "Setup", {120, 36},
         [&](QPainter& p) { setupButton(p, grey(119), grey(208), regular); });
    save(out, "Setup_Hover", {120, 36},
         [&](QPainter& p) { setupButton(p, grey(241), grey(241), regular); });
    save(out, "Tick", {12, 12}, tick);
    // The check box and radio variants differ only in the colours and on flag passed to the shared
    // drawers. The plain disabled states fade their edge with alpha 100.
    const QColor white(Qt::white);
    save(out, "Checkbox", {18, 18},
         [&](QPainter& p) { checkBox(p, grey(181), white, white, false); });
    save(out, "Checkbox_Hover", {18, 18},
         [&](QPainter& p) { checkBox(p, grey(94), white, white, false); });
    save(out, "Checkbox_Disabled", {18, 18},
         [&](QPainter& p) { checkBox(p, grey(181, 100), grey(241, 100), white, false); });
    save(out, "Checkbox_Active", {18, 18},
         [&](QPainter& p) { checkBox(p, grey(94), grey(94), white, true); });
    save(out, "Checkbox_Active_Disabled", {18, 18},
         [&](QPainter& p) { checkBox(p, grey(208), grey(208), white, true); });
    save(out, "Radio", {18, 18}, [&](QPainter& p) { radio(p, grey(181), white, white, false); });
    save(out, "Radio_Hover", {18, 18},
         [&](QPainter& p) { radio(p, grey(94), white, white, false); });
    save(out, "Radio_Disabled", {18, 18},
         [&](QPainter& p) { radio(p, grey(181, 100), grey(241), white, false); });
    save(out, "Radio_Active", {18, 18},
         [&](QPainter& p) { radio(p, grey(94), white, grey(94), true); });
    save(out, "Radio_Active_Disabled", {18, 18},
         [&](QPainter& p) { radio(p, grey(208), white, grey(208), true); });
    save(out, "Dropdown_Arrow", {9, 7}, [](QPainter& p) { dropdownArrow(p, grey(71)); });
    save(out, "Dropdown_Arrow_Disabled", {9, 7},
         [](QPainter& p) { dropdownArrow(p, grey(71, 100)); });
    // The product pictures and thumbnails of every model the plug-ins name.
    const QSize product(320, 220);
    // Every product drawer lays out its parts in fixed coordinates on a 320x220 picture; the
    // thumbnail drawers use a 96x66 one.
    const QSize thumb(96, 66);
    // The first of each pair is the file's base name; the thumbnail adds "Thumb" to it.
    const QList<QPair<QString, PocketModel>> pockets = {{"Lark", {"POCKET", false}},
                                                        {"Lark2", {"POCKET 2", true}}};
    for (const auto& m : pockets) {
        // save calls the draw function before returning, so capturing the loop's element by
        // reference always sees the current model.
        save(out, m.first, product, [&](QPainter& p) { pocket(p, m.second); });
        save(out, m.first + "Thumb", thumb, [&](QPainter& p) { pocketThumb(p, m.second); });
    }
    // Field order: label, badge, bays, screen, connectors, slim. The last model has no bays and is
    // slim, so it takes the card-slot layouts in bench and benchThumb.
    const QList<QPair<QString, BenchModel>> benches = {
        {"Heron", {"BENCH MAX", "MAX", 2, true, false, false}},
        {"Wren", {"BENCH", "", 1, true, false, false}},
        {"Wren3", {"BENCH UHD", "UHD", 1, true, true, false}},
        {"Finch", {"BENCH LITE", "", 0, false, false, true}}};
    for (const auto& m : benches) {
        save(out, m.first, product, [&](QPainter& p) { bench(p, m.second); });
        save(out, m.first + "Thumb", thumb, [&](QPainter& p) { benchThumb(p, m.second); });
    }
    // Field order: label, front, rack units. The last model has 0 units and is drawn as a desktop
    // box; one model has 2 and is drawn twice as tall.
    const QList<QPair<QString, NetworkModel>> networks = {
        {"Alder", {"ALDER", NetworkModel::Oled, 1}},
        {"Birch", {"BIRCH", NetworkModel::Cards, 1}},
        {"Cedar", {"CEDAR", NetworkModel::OneBay, 1}},
        {"CedarSSD", {"CEDAR DELUXE", NetworkModel::TwoBays, 1}},
        {"Dogwood", {"DOGWOOD", NetworkModel::BigScreen, 2}},
        {"Elm", {"ELM", NetworkModel::Ring, 0}}};
    for (const auto& m : networks) {
        save(out, m.first, product, [&](QPainter& p) { network(p, m.second); });
        save(out, m.first + "Thumb", thumb, [&](QPainter& p) { networkThumb(p, m.second); });
    }
    save(out, "DeckControllerA", product, [](QPainter& p) { deckController(p, false); });
    save(out, "DeckControllerAThumb", thumb, [](QPainter& p) { deckController(p, true); });

    const QList<QPair<QString, Link>> links = {
        {"USB", Link::Usb}, {"Network", Link::Network}, {"Both", Link::Both}};
    for (const auto& l : links) {
        // The picture widths, 56 or 24 for the launcher and 64 or 34 for the card, match the
        // layouts launcherBadge and cardBadge draw.
        save(out, "Launcher_Connection_" + l.first, {l.second == Link::Both ? 56 : 24, 24},
             [&](QPainter& p) { launcherBadge(p, l.second); });
        save(out, "Card_Connection_" + l.first, {l.second == Link::Both ? 64 : 34, 34},
             [&](QPainter& p) { cardBadge(p, l.second); });
    }
    // The host's own icon lives beside settings.ini, not among the compiled-in pictures.
    save(kResources, "AboutIcon", {128, 128}, appIcon);

    // --sheet FILE: the product pictures, thumbnails and badges on the gallery's background,
    // at 1x and 2x, for a look at them as the program shows them.
    const QStringList args = app.arguments();
    // indexOf returns -1 when the option is absent. Requiring more than 0 also skips index 0, the
    // program's own name, and a file name must follow the option.
    const int sheetAt = args.indexOf("--sheet");
    if (sheetAt > 0 && sheetAt + 1 < args.size()) {
        QStringList names;
        // Names are gathered in list order: 2 pocket, 4 bench and 6 network models plus the deck
        // controller, 13 in all.
        for (const auto& m : pockets)
            names << m.first;
        for (const auto& m : benches)
            names << m.first;
        for (const auto& m : networks)
            names << m.first;
        names << "DeckControllerA";
        // Four cells of 660 pixels across and four rows of 236 pixels hold the 13 models. The
        // extra 280 pixels below them hold the two rows of badges.
        QImage sheet(QSize(4 * 660, 4 * 236 + 120 + 160), QImage::Format_RGB32);
        sheet.fill(grey(31));
        QPainter p(&sheet);
        for (int i = 0; i < names.size(); ++i) {
            // Cell position follows the index: model 5 goes to column 1 and row 1, at (660,236).
            const QPoint cell((i % 4) * 660, (i / 4) * 236);
            p.drawImage(cell, QImage(out + "/" + names[i] + ".png"));
            QImage small(out + "/" + names[i] + "Thumb.png");
            // The 320-pixel picture fills the left of the cell. The 1x thumbnail sits at 330 and
            // the 2x one at 440, both 10 pixels down.
            p.drawImage(cell + QPoint(330, 10), small);
            p.drawImage(cell + QPoint(440, 10), QImage(out + "/" + names[i] + "Thumb@2x.png"));
        }
        // Badges run along one row: 1x at y 964 and 2x at y 1024. x advances by each 2x width plus
        // 30, so the first 48-pixel launcher badge moves it from 10 to 88.
        int x = 10;
        for (const auto& l : links) {
            for (const QString& kind : {"Launcher_Connection_", "Card_Connection_"}) {
                const QImage one(out + "/" + kind + l.first + ".png");
                const QImage two(out + "/" + kind + l.first + "@2x.png");
                p.drawImage(QPoint(x, 4 * 236 + 20), one);
                p.drawImage(QPoint(x, 4 * 236 + 80), two);
                x += two.width() + 30;
            }
        }
        p.end();
        // The image format follows the file name's suffix.
        sheet.save(args[sheetAt + 1]);
    }
    // Returns 0 even when some pictures could not be written; those failures appear only on
    // stderr.
    return 0;
}
