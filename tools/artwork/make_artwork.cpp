// Draws the bridge's pictures: the dialog background, the tray icon, the button icons and the
// Windows program icon. Run through scripts/make-artwork.sh; the results are committed.

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtEndian>

#include <cstdio>

namespace {

// Colours shared by the pictures: the two reds fill the dialog's left panel, trackRed also draws
// the stopwatch hand, and ink draws the stopwatch body and the minimize bar.
const QColor trackRed(0xB0, 0x3A, 0x2E);
const QColor trackDark(0x7E, 0x22, 0x1A);
const QColor ink(0x1F, 0x2A, 0x37);

// A QImage's pixels are uninitialised until filled, so every icon starts cleared to transparent;
// whatever nothing paints stays see-through in the PNG and icon files.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Writes the value's bytes lowest first whatever the host's byte order, as BMP and icon headers
// need.
void appendLe16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void appendLe32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// Bottom-up 32-bit BGRA rows, as both BMP files and icon entries store them.
QByteArray bgraRows(const QImage &source)
{
    // Converted to straight (not premultiplied) ARGB32 so each pixel's colour is stored as is
    // beside its alpha. Rows of 4-byte pixels already meet BMP's 4-byte row alignment, so no
    // padding is added.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QByteArray rows;
    // From the last scan line up to the first: the file's first row is the picture's bottom.
    for (int y = image.height() - 1; y >= 0; --y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            rows.append(static_cast<char>(qBlue(line[x])));
            rows.append(static_cast<char>(qGreen(line[x])));
            rows.append(static_cast<char>(qRed(line[x])));
            rows.append(static_cast<char>(qAlpha(line[x])));
        }
    }
    return rows;
}

// The 40-byte bitmap info header both file kinds use: one plane, 32 bits per pixel, uncompressed,
// with imageSize the byte count of what follows it.
QByteArray infoHeader(int width, int height, quint32 imageSize)
{
    QByteArray h;
    appendLe32(h, 40);
    appendLe32(h, static_cast<quint32>(width));
    appendLe32(h, static_cast<quint32>(height));
    appendLe16(h, 1);
    appendLe16(h, 32);
    appendLe32(h, 0); // BI_RGB
    appendLe32(h, imageSize);
    appendLe32(h, 2835);
    appendLe32(h, 2835);
    appendLe32(h, 0);
    appendLe32(h, 0);
    return h;
}

// Qt writes 24-bit BMP files; the background is kept as a 32-bit bitmap, so it is written here.
QByteArray bmp32(const QImage &image)
{
    const QByteArray rows = bgraRows(image);
    QByteArray out("BM");
    // The 14-byte file header: "BM", the whole file's size, four reserved zero bytes and the
    // offset of the pixels, right after both headers. For the 503 × 314 background the rows take
    // 631,768 bytes, so the size is 631,822 and the offset 54.
    appendLe32(out, static_cast<quint32>(14 + 40 + rows.size()));
    appendLe32(out, 0);
    appendLe32(out, 14 + 40);
    out.append(infoHeader(image.width(), image.height(), static_cast<quint32>(rows.size())));
    out.append(rows);
    return out;
}

// A Windows icon file with one 32-bit entry per image (XOR bitmap with alpha plus AND mask).
QByteArray ico(const QList<QImage> &images)
{
    QList<QByteArray> entries;
    for (const QImage &image : images) {
        const int w = image.width();
        const int h = image.height();
        // Each AND mask row is padded to a multiple of 32 bits: 16 or 24 pixels take 4 bytes a
        // row, 48 take 8. Left all zero, the mask hides nothing, so the alpha in the rows alone
        // decides what is transparent.
        const int maskStride = ((w + 31) / 32) * 4;
        QByteArray mask(maskStride * h, '\0');
        const QByteArray rows = bgraRows(image);
        // An icon entry's header gives twice the height, counting the colour rows and the mask
        // rows stacked.
        QByteArray entry = infoHeader(w, h * 2, static_cast<quint32>(rows.size() + mask.size()));
        entry.append(rows);
        entry.append(mask);
        entries.append(entry);
    }
    QByteArray out;
    // The 6-byte icon directory header: reserved zero, type 1 for an icon, then the image count.
    appendLe16(out, 0);
    appendLe16(out, 1);
    appendLe16(out, static_cast<quint16>(images.size()));
    // Entries begin after the header and one 16-byte record per image. With the four sizes main
    // passes that is 6 + 64 = 70, and each next offset grows by the size of the entry before it.
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (int i = 0; i < images.size(); ++i) {
        // Width and height take one byte each; the sizes drawn here, 16 to 48, fit.
        out.append(static_cast<char>(images[i].width()));
        out.append(static_cast<char>(images[i].height()));
        // No palette colours and a reserved zero byte, then one plane and 32 bits per pixel.
        out.append('\0');
        out.append('\0');
        appendLe16(out, 1);
        appendLe16(out, 32);
        appendLe32(out, static_cast<quint32>(entries[i].size()));
        appendLe32(out, offset);
        offset += static_cast<quint32>(entries[i].size());
    }
    for (const QByteArray &entry : entries)
        out.append(entry);
    return out;
}

// A stopwatch: the product's mark, used for the tray and the program icon.
QImage stopwatch(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The dial sits a little below the middle, at 0.56 of the size, to leave room for the crown
    // above it. With r at 0.40 its rim reaches 0.96 of the size.
    const QPointF centre(s * 0.5, s * 0.56);
    const qreal r = s * 0.40;

    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // The crown on top and its stem, then a side button drawn above the centre and turned 45°
    // about it, so it sits up and to the right.
    p.drawRoundedRect(QRectF(s * 0.42, s * 0.02, s * 0.16, s * 0.12), s * 0.03, s * 0.03);
    p.drawRect(QRectF(s * 0.46, s * 0.10, s * 0.08, s * 0.08));
    p.save();
    p.translate(centre);
    p.rotate(45);
    p.drawRoundedRect(QRectF(-s * 0.05, -r - s * 0.13, s * 0.10, s * 0.10), s * 0.02, s * 0.02);
    p.restore();

    p.setBrush(ink);
    // An ink disc with a lighter face of 0.80 r on it leaves the rim as a ring. The face's
    // gradient is brightest up and to the left of the centre.
    p.drawEllipse(centre, r, r);
    QRadialGradient face(centre - QPointF(r * 0.3, r * 0.3), r * 1.3);
    face.setColorAt(0, Qt::white);
    face.setColorAt(1, QColor(0xE4, 0xE8, 0xEE));
    p.setBrush(face);
    p.drawEllipse(centre, r * 0.80, r * 0.80);

    // Tick marks only from 24 pixels up: twelve, 30° apart, each from 0.78 r inward. Every third
    // (12, 3, 6 and 9 o'clock) is longer, reaching 0.58 r instead of 0.68 r.
    if (size >= 24) {
        p.setPen(QPen(ink, qMax(1.0, s / 32.0), Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 12; ++i) {
            p.save();
            p.translate(centre);
            p.rotate(i * 30);
            p.drawLine(QPointF(0, -r * 0.78), QPointF(0, -r * (i % 3 == 0 ? 0.58 : 0.68)));
            p.restore();
        }
    }

    // The hand points up and to the right (screen y grows downwards), 0.45 r along each axis. Its
    // width is s / 14 but at least 1.5, so 1.5 at 16 pixels and about 3.4 at 48.
    p.setPen(QPen(trackRed, qMax(1.5, s / 14.0), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre, centre + QPointF(r * 0.45, -r * 0.45));
    p.setPen(Qt::NoPen);
    p.setBrush(trackRed);
    p.drawEllipse(centre, s * 0.06, s * 0.06);
    return image;
}

QImage background()
{
    const int w = 503;
    const int h = 314;
    const int panel = 162;
    // Not cleared first: the paper gradient below covers every pixel with opaque colour, so the
    // picture is opaque throughout.
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient paper(0, 0, 0, h);
    paper.setColorAt(0, QColor(0xF7, 0xF8, 0xFA));
    paper.setColorAt(1, QColor(0xDF, 0xE4, 0xEA));
    p.fillRect(image.rect(), paper);

    // The left panel is a bend of an athletics track: lanes curving towards the finish.
    QLinearGradient track(0, 0, panel, h);
    track.setColorAt(0, trackRed);
    track.setColorAt(1, trackDark);
    p.fillRect(QRect(0, 0, panel, h), track);

    p.save();
    p.setClipRect(QRect(0, 0, panel, h));
    p.setPen(QPen(QColor(255, 255, 255, 150), 2));
    p.setBrush(Qt::NoBrush);
    // Eight circles centred below and right of the panel, at (252, 354), with radii 190 to 372 in
    // steps of 26. The clip keeps only their arcs inside the panel.
    for (int lane = 0; lane < 8; ++lane) {
        const qreal radius = 190 + lane * 26;
        p.drawEllipse(QPointF(panel + 90, h + 40), radius, radius);
    }
    p.restore();

    // The finish line, checkered, across the lanes.
    const int cell = 6;
    // Two rows of 6-pixel squares at y 262 and 268, 27 across the panel. An even (x / cell + row)
    // picks white, so the second row is shifted by one square.
    for (int row = 0; row < 2; ++row) {
        for (int x = 0; x < panel; x += cell) {
            const bool white = ((x / cell) + row) % 2 == 0;
            p.fillRect(QRect(x, h - 52 + row * cell, cell, cell),
                       white ? QColor(255, 255, 255, 230) : QColor(20, 20, 20, 200));
        }
    }

    // A 3-pixel orange stripe divides the panel from the paper.
    p.fillRect(QRect(panel, 0, 3, h), QColor(0xE8, 0xA3, 0x3D));

    // The 48-pixel stopwatch near the panel's top left, above the three lines of text.
    p.drawImage(QPoint(18, 22), stopwatch(48));

    p.setPen(Qt::white);
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(22);
    title.setBold(true);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(title);
    p.drawText(QRect(18, 82, panel - 24, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("KAVELIN"));
    QFont subtitle(QStringLiteral("DejaVu Sans"));
    subtitle.setPixelSize(13);
    p.setFont(subtitle);
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(QRect(18, 110, panel - 24, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Hytek bridge"));
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(10);
    p.setFont(small);
    p.setPen(QColor(255, 255, 255, 190));
    p.drawText(QRect(18, 130, panel - 24, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("for FinishLynx"));
    return image;
}

QImage minimizeIcon()
{
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // A short bar low in the square, as a minimize button shows.
    p.drawRoundedRect(QRectF(2.5, 10.5, 11, 3), 1.2, 1.2);
    return image;
}

QImage cancelIcon()
{
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Lit towards (6, 5), up and left, over a circle inset 1 pixel with a darker outline. The
    // white cross then runs corner to corner between 5.5 and 10.5.
    QRadialGradient red(QPointF(6, 5), 10);
    red.setColorAt(0, QColor(0xE8, 0x4C, 0x3D));
    red.setColorAt(1, QColor(0xB0, 0x2A, 0x1E));
    p.setPen(QPen(QColor(0x8A, 0x1F, 0x16), 1));
    p.setBrush(red);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
    return image;
}

QImage qtIcon()
{
    QImage image = canvas(64, 64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient green(0, 0, 0, 64);
    green.setColorAt(0, QColor(0x4F, 0xD8, 0x61));
    green.setColorAt(1, QColor(0x2F, 0xA8, 0x40));
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(4, 4, 56, 56), Qt::AlignCenter, QStringLiteral("Qt"));
    return image;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure too; the file may then be left partly written.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool writePng(const QString &path, const QImage &image)
{
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Built before anything is drawn, since painting text with QFont needs a QGuiApplication.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork OUTPUT_DIR\n");
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = writeFile(out.filePath(QStringLiteral("body.bmp")), bmp32(background()));
    // Each write comes before && ok, so a failed file does not skip the ones after it. The exit
    // status is 1 if any failed.
    ok = writePng(out.filePath(QStringLiteral("icon.png")), stopwatch(32)) && ok;
    ok = writePng(out.filePath(QStringLiteral("minimize.png")), minimizeIcon()) && ok;
    ok = writePng(out.filePath(QStringLiteral("cancel.png")), cancelIcon()) && ok;
    ok = writePng(out.filePath(QStringLiteral("qt.png")), qtIcon()) && ok;
    // The program icon holds the stopwatch at 16, 24, 32 and 48 pixels; the tray icon is the
    // 32-pixel one as a PNG.
    ok = writeFile(out.filePath(QStringLiteral("hytekbridge.ico")),
                   ico({stopwatch(16), stopwatch(24), stopwatch(32), stopwatch(48)})) &&
         ok;
    return ok ? 0 : 1;
}
