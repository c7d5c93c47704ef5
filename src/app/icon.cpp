/*
 * Paints the disc back to front: blue body, translucent sheen, clamping ring, and last the hole.
 * The radii are fractions of the disc's own, so the same steps serve each size discIcon collects.
 */
#include "icon.h"

#include <QPainter>
#include <QRadialGradient>

QImage discImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the corners outside the disc are not painted
    // later.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side leaves room for the outline: at size 32 the edge runs from 0.5
    // to 31.5, and its one-pixel pen reaches exactly 0 and 32.
    const QRectF outer(0.5, 0.5, size - 1.0, size - 1.0);
    const QPointF c = outer.center();
    const qreal r = outer.width() / 2;

    QRadialGradient body(c, r);
    body.setColorAt(0.0, QColor(190, 220, 255));
    body.setColorAt(0.45, QColor(70, 130, 230));
    body.setColorAt(1.0, QColor(20, 60, 170));
    p.setPen(QPen(QColor(10, 30, 100), qMax(1.0, size / 32.0)));
    p.setBrush(body);
    p.drawEllipse(outer);

    // A sheen across the data side.
    QConicalGradient sheen(c, 45);
    sheen.setColorAt(0.0, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.12, QColor(255, 255, 255, 150));
    sheen.setColorAt(0.25, QColor(255, 255, 255, 0));
    sheen.setColorAt(0.62, QColor(255, 255, 255, 120));
    sheen.setColorAt(0.75, QColor(255, 255, 255, 0));
    sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sheen);
    p.drawEllipse(outer.adjusted(r * 0.08, r * 0.08, -r * 0.08, -r * 0.08));

    // The clamping ring and the hole.
    p.setBrush(QColor(200, 215, 235));
    p.setPen(QPen(QColor(60, 90, 150), qMax(1.0, size / 48.0)));
    p.drawEllipse(c, r * 0.32, r * 0.32);
    // Clear erases to transparent whatever the brush colour; the black brush only makes the
    // ellipse a filled one.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(c, r * 0.13, r * 0.13);
    return image;
}

QIcon discIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(QPixmap::fromImage(discImage(size)));
    return icon;
}
