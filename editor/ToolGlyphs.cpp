/*
 * Paints the tool-bar glyphs with QPainter. Each painter function draws one picture in coordinates
 * of a 24-unit grid, using shared pens and colours; drawing order matters, because later shapes
 * cover earlier ones. Drawn prepares a transparent, antialiased pixmap at twice that size, scales
 * the painter, runs one painter and wraps the result in a QIcon. DrawnToolGlyph looks up the
 * command's name in a fixed table and returns a null icon for names not in it.
 */
#include "editor/ToolGlyphs.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

#include <functional>
#include <map>

namespace kv {

namespace {

// Every glyph is drawn on a grid of 24 x 24 units, twice over, so the icon stays sharp
// when the style asks for a larger size.
constexpr int GlyphUnits = 24, GlyphScale = 2;

// Shared palette: Ink for outlines and solid marks, Paper for sheet fills, Accent for highlights.
const QColor Ink(0x40, 0x40, 0x40), Paper(Qt::white), Accent(0x3A, 0x6E, 0xC8);

using TGlyphPainter = std::function<void(QPainter&)>;

// A miter join keeps the corners of outlined rectangles sharp instead of rounded.
QPen InkPen(qreal Width = 1.5, Qt::PenStyle Style = Qt::SolidLine)
{
    QPen pen(Ink, Width, Style);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

// A white sheet with an ink frame; glyphs stack several of these, and a later one covers an
// earlier one.
void Page(QPainter& P, const QRectF& R)
{
    P.setPen(InkPen(1.2));
    P.setBrush(Paper);
    P.drawRect(R);
}

void Print(QPainter& P)
{
    // The output sheet is drawn last so it covers the lower edge of the rounded body.
    Page(P, {7, 3, 10, 7});
    P.setBrush(QColor(0xB0, 0xB0, 0xB0));
    P.drawRoundedRect(QRectF(3, 9, 18, 9), 2, 2);
    Page(P, {7, 15, 10, 6});
}

void Select(QPainter& P)
{
    P.setPen(InkPen(1.5, Qt::DashLine));
    P.setBrush(Qt::NoBrush);
    P.drawRect(QRectF(4, 5, 16, 14));
}

void Copy(QPainter& P)
{
    Page(P, {4, 3, 11, 14});
    // The second page, drawn after the first, overlaps it to look like a copy lying on top.
    Page(P, {9, 7, 11, 14});
}

void Paste(QPainter& P)
{
    P.setPen(InkPen(1.2));
    P.setBrush(QColor(0xC8, 0x96, 0x50));
    P.drawRect(QRectF(4, 4, 14, 17));
    P.setBrush(QColor(0xA0, 0xA0, 0xA0));
    P.drawRect(QRectF(8, 2, 6, 4));
    // The board and its clip are drawn first, so the sheet drawn last lies on top of them.
    Page(P, {10, 9, 10, 12});
}

void AddText(QPainter& P)
{
    // With no pen, the letter is made of filled bars only, so its edges stay crisp.
    P.setPen(Qt::NoPen);
    P.setBrush(Ink);
    P.drawRect(QRectF(5, 4, 14, 3));
    P.drawRect(QRectF(10.5, 4, 3, 16));
    P.drawRect(QRectF(8, 18, 8, 2));
}

void Arrow(QPainter& P, QPointF From, QPointF To)
{
    P.setPen(InkPen(1.5));
    P.drawLine(From, To);
    // A unit vector along the line and its perpendicular place the head: the tip sits at To, and
    // the base is 5 units back and 3 units to each side.
    const QPointF along = (To - From) / std::hypot(To.x() - From.x(), To.y() - From.y());
    const QPointF across(-along.y(), along.x());
    P.setBrush(Ink);
    P.drawPolygon(QPolygonF({To, To - along * 5 + across * 3, To - along * 5 - across * 3}));
}

void ImageSize(QPainter& P)
{
    P.setPen(InkPen(1.2, Qt::DashLine));
    P.setBrush(Qt::NoBrush);
    P.drawRect(QRectF(3, 3, 18, 18));
    Page(P, {3, 12, 9, 9});
    Arrow(P, {10, 14}, {19, 5});
}

void CropCanvas(QPainter& P)
{
    P.setPen(InkPen(2.5));
    P.setBrush(Qt::NoBrush);
    P.drawPolyline(QPolygonF({{7, 2}, {7, 17}, {22, 17}}));
    P.drawPolyline(QPolygonF({{2, 7}, {17, 7}, {17, 22}}));
}

void BrightnessContrast(QPainter& P)
{
    const QRectF disc(4, 4, 16, 16);
    P.setPen(InkPen(1.5));
    P.setBrush(Paper);
    P.drawEllipse(disc);
    P.setBrush(Ink);
    // Angles are in sixteenths of a degree: starting at 90 degrees (the top) and sweeping 180
    // counter-clockwise fills the left half of the disc with ink.
    P.drawPie(disc, 90 * 16, 180 * 16);
}

void ColorBalance(QPainter& P)
{
    P.setPen(Qt::NoPen);
    // Alpha 170 lets the three discs show through each other where they overlap.
    for (const auto& [centre, colour] :
         {std::pair{QPointF(12, 8.5), QColor(230, 40, 40, 170)}, std::pair{QPointF(8, 15), QColor(40, 180, 40, 170)},
          std::pair{QPointF(16, 15), QColor(40, 70, 230, 170)}}) {
        P.setBrush(colour);
        P.drawEllipse(centre, 6, 6);
    }
}

void Sharpen(QPainter& P)
{
    P.setPen(InkPen(1.2));
    P.setBrush(Accent);
    P.drawPolygon(QPolygonF({{12, 2}, {20, 21}, {4, 21}}));
}

void Soften(QPainter& P)
{
    QRadialGradient glow(QPointF(12, 12), 10);
    glow.setColorAt(0, Accent);
    // The same hue fading to alpha 0 at radius 10 gives a glow with no hard edge.
    glow.setColorAt(1, QColor(Accent.red(), Accent.green(), Accent.blue(), 0));
    P.setPen(Qt::NoPen);
    P.setBrush(glow);
    P.drawEllipse(QPointF(12, 12), 10, 10);
}

void Grayscale(QPainter& P)
{
    // The ramp runs horizontally across exactly the rectangle's x range, 3 to 21.
    QLinearGradient ramp(QPointF(3, 0), QPointF(21, 0));
    ramp.setColorAt(0, Qt::black);
    ramp.setColorAt(1, Qt::white);
    P.setPen(InkPen(1.2));
    P.setBrush(ramp);
    P.drawRect(QRectF(3, 5, 18, 14));
}

void FullScreenPreview(QPainter& P)
{
    P.setPen(InkPen(1.5));
    P.setBrush(Paper);
    P.drawRect(QRectF(2, 4, 20, 16));
    P.setPen(Qt::NoPen);
    P.setBrush(Accent);
    P.drawRect(QRectF(5, 7, 14, 10));
}

void FlattenLayers(QPainter& P)
{
    P.setPen(InkPen(1.2));
    const QColor fills[3] = {QColor(0xE0, 0xE0, 0xE0), QColor(0xB0, 0xC8, 0xF0), Accent};
    for (int i = 0; i < 3; ++i) {
        // The diamonds start at y = 3, 8 and 13 and are 8 units tall, so each overlaps the one
        // above it by 3 units and is drawn over it.
        const qreal y = 3 + 5 * i;
        P.setBrush(fills[i]);
        P.drawPolygon(QPolygonF({{12, y}, {21, y + 4}, {12, y + 8}, {3, y + 4}}));
    }
}

QIcon Drawn(const TGlyphPainter& Paint)
{
    // 48 x 48 pixels; the transparent fill leaves every pixel a glyph does not touch clear.
    QPixmap pixmap(GlyphUnits * GlyphScale, GlyphUnits * GlyphScale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scaling by 2 maps the 24-unit coordinates onto the full 48 pixels.
    painter.scale(GlyphScale, GlyphScale);
    Paint(painter);
    // The painter is ended before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QIcon DrawnToolGlyph(const std::string& CommandName)
{
    // Built once, on the first call, and shared by every call after it.
    static const std::map<std::string, TGlyphPainter> painters = {
        {"N70", Print},
        {"N71", Select},
        {"N21", Copy},
        {"N22", Paste},
        {"N33", AddText},
        {"N37", ImageSize},
        {"N114", CropCanvas},
        {"N38", BrightnessContrast},
        {"N39", ColorBalance},
        {"Shar", Sharpen},
        {"Soft", Soften},
        {"Monoh", Grayscale},
        {"N34", FullScreenPreview},
        {"mnFlatten", FlattenLayers},
    };
    const auto found = painters.find(CommandName);
    // A command with no entry gets a null QIcon rather than an exception.
    return found == painters.end() ? QIcon() : Drawn(found->second);
}

} // namespace kv
