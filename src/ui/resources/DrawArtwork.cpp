// Draws the product's icon (a cloud over a chest) and the wizard's side picture
// (sky, clouds, an envelope flying into the chest, the product name) as PNG files.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

void DrawCloud(QPainter& p, QPointF centre, qreal size, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath cloud;
    cloud.addEllipse(centre + QPointF(-0.55 * size, 0.05 * size), 0.42 * size, 0.32 * size);
    cloud.addEllipse(centre + QPointF(-0.10 * size, -0.18 * size), 0.45 * size, 0.42 * size);
    cloud.addEllipse(centre + QPointF(0.42 * size, -0.02 * size), 0.40 * size, 0.34 * size);
    cloud.addRoundedRect(QRectF(centre.x() - 0.9 * size, centre.y() - 0.05 * size, 1.75 * size, 0.40 * size),
        0.18 * size, 0.18 * size);
    // The default odd-even rule would leave holes where the shapes overlap. Set it before
    // simplified(), which merges them into one outline by the path's current rule.
    cloud.setFillRule(Qt::WindingFill);
    p.drawPath(cloud.simplified());
}

// Every measure derives from the box, so one routine serves all sizes. The outline is centred on
// the box's edge: at width 60 the pen is 2.5 wide and reaches 1.25 beyond it.
void DrawChest(QPainter& p, const QRectF& box)
{
    QLinearGradient wood(box.topLeft(), box.bottomLeft());
    wood.setColorAt(0, QColor(0xf2, 0xa6, 0x3b));
    wood.setColorAt(1, QColor(0xc0, 0x6a, 0x1c));
    p.setPen(QPen(QColor(0x6b, 0x3a, 0x10), box.width() / 24));
    p.setBrush(wood);
    p.drawRoundedRect(box, box.width() / 10, box.width() / 10);
    // The lid line and the clasp.
    const qreal lidY = box.top() + box.height() * 0.38;
    p.drawLine(QPointF(box.left(), lidY), QPointF(box.right(), lidY));
    p.setBrush(QColor(0xff, 0xe0, 0x6a));
    const qreal clasp = box.width() * 0.16;
    p.drawRect(QRectF(box.center().x() - clasp / 2, lidY - clasp / 2, clasp, clasp));
}

void DrawEnvelope(QPainter& p, const QRectF& r)
{
    p.setPen(QPen(QColor(0x2b, 0x4c, 0x7e), r.width() / 18));
    p.setBrush(Qt::white);
    p.drawRect(r);
    QPainterPath flap;
    flap.moveTo(r.topLeft());
    flap.lineTo(r.center().x(), r.top() + r.height() * 0.6);
    flap.lineTo(r.topRight());
    // Filling an open path closes it implicitly, so the brush is off and just the two strokes of
    // the flap appear.
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
}

QImage Icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this fill the corners outside the rounded
    // square would show garbage.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size);
    sky.setColorAt(0, QColor(0x3f, 0x8e, 0xe8));
    sky.setColorAt(1, QColor(0x1c, 0x4f, 0xa8));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    const qreal s = size;
    p.drawRoundedRect(QRectF(0.03 * s, 0.03 * s, 0.94 * s, 0.94 * s), 0.2 * s, 0.2 * s);
    DrawCloud(p, QPointF(0.5 * s, 0.32 * s), 0.30 * s, Qt::white);
    DrawChest(p, QRectF(0.24 * s, 0.52 * s, 0.52 * s, 0.36 * s));
    return image;
}

// Painted back to front at a fixed 128 x 222. The dashed line starts inside the envelope, which is
// drawn after it and hides that end, and it stops at y = 150, the chest's top edge.
QImage SidePicture()
{
    QImage image(128, 222, QImage::Format_RGB888);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 222);
    sky.setColorAt(0, QColor(0x2a, 0x6f, 0xd0));
    sky.setColorAt(0.65, QColor(0x9c, 0xc8, 0xf5));
    sky.setColorAt(1, QColor(0xe8, 0xf3, 0xff));
    p.fillRect(image.rect(), sky);
    DrawCloud(p, QPointF(42, 64), 24, QColor(255, 255, 255, 230));
    DrawCloud(p, QPointF(98, 78), 18, QColor(255, 255, 255, 200));
    DrawCloud(p, QPointF(30, 112), 14, QColor(255, 255, 255, 170));
    // The envelope on its way down into the chest.
    p.setPen(QPen(QColor(255, 255, 255, 200), 2, Qt::DashLine));
    p.drawLine(QPointF(88, 110), QPointF(70, 150));
    DrawEnvelope(p, QRectF(76, 96, 30, 20));
    DrawChest(p, QRectF(34, 150, 60, 42));

    QFont title(QStringLiteral("WenQuanYi Micro Hei"));
    // Pixel sizes, unlike point sizes, do not vary with the screen's resolution, so the text keeps
    // its proportion to the fixed rectangles.
    title.setPixelSize(30);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0x10, 0x2e, 0x5c));
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 4, 128, 34), Qt::AlignCenter, QStringLiteral("云匣"));
    QFont small(QStringLiteral("WenQuanYi Micro Hei"));
    small.setPixelSize(11);
    p.setFont(small);
    p.setPen(QColor(0x10, 0x2e, 0x5c));
    p.drawText(QRectF(0, 198, 128, 20), Qt::AlignCenter, QStringLiteral("QQ记录网络备份"));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // Drawing text needs Qt's font system, which requires the application object to exist first.
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = SidePicture().save(folder + QStringLiteral("/side.png"));
    // save() stands left of && so that the remaining sizes are still attempted after a failure.
    for (int size : { 16, 32, 64 })
        ok = Icon(size).save(folder + QStringLiteral("/icon%1.png").arg(size)) && ok;
    if (!ok)
        std::fprintf(stderr, "yunxia-draw-artwork: cannot write into %s\n", qPrintable(folder));
    return ok ? 0 : 1;
}
