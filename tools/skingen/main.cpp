// Draws the deskshare skin: window and list backgrounds, captions, the four
// states of every push button, radio buttons, window icons and the panel
// pictures; with an icon folder, also the application icon for the desktop's
// hicolor theme. Usage: skingen OUTPUT_FOLDER [ICON_FOLDER]
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// Colours shared across the skin: textLight is the ink of captions, titles, buttons and the mark's
// arrow, textDim is the subtitle and the resting radio ring, and accent fills the mark's screen,
// the hovered radio ring and the checked radio dot.
const QColor textLight(0xF2, 0xF2, 0xF2);
const QColor textDim(0xD0, 0xD0, 0xD0);
const QColor accent(0x3D, 0x9B, 0xE9);

// Set by main from the first argument before anything is saved; every skin file is written under
// it, with a '/' joined in between.
QString outputFolder;
// Sticky error flag: a failed write sets it but later writes still run, and main turns it into
// exit status 1.
bool failed = false;

// A null format lets QImageWriter take the format from the name's suffix, so the PNG names need
// none and the screen pictures pass "jpg" explicitly.
void save(const QImage& image, const QString& name, const char* format = nullptr)
{
    QImageWriter writer(outputFolder + '/' + name, format);
    if (!writer.write(image)) {
        std::fprintf(stderr, "skingen: %s: %s\n", qPrintable(name), qPrintable(writer.errorString()));
        failed = true;
    }
}

// Little-endian order, as the icon format needs: 0x1234 appends 0x34 and then 0x12.
void putU16le(QByteArray& out, quint16 value)
{
    out.append(char(value & 0xFF)).append(char(value >> 8));
}

// Low half first, so 0x00010028 becomes the bytes 28 00 01 00.
void putU32le(QByteArray& out, quint32 value)
{
    putU16le(out, quint16(value & 0xFFFF));
    putU16le(out, quint16(value >> 16));
}

// A one-image icon file with 32-bit pixels. Written here rather than by the
// image plugin, whose mask padding differs from run to run.
void saveIcon(const QImage& image, const QString& name)
{
    // After conversion pixel() returns plain 0xAARRGGBB, which putU32le lays down as B, G, R, A,
    // the byte order of a 32-bit bitmap.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int width = argb.width(), height = argb.height();
    // Mask rows hold one bit per pixel, padded to a 32-bit boundary: width 16 gives (16 + 31) / 32
    // * 4 = 4 bytes, and width 48 gives 8.
    const int maskStride = (width + 31) / 32 * 4;
    // Size of the image data that the directory entry announces: the 40-byte header, 4 bytes per
    // colour pixel and the mask; for 16x16 that is 40 + 1024 + 64 = 1128.
    const quint32 imageBytes = 40 + width * height * 4 + maskStride * height;
    QByteArray file;
    // ICONDIR and its single ICONDIRENTRY
    putU16le(file, 0);
    // Type 1 marks the file as an icon, and the next field says one image follows.
    putU16le(file, 1);
    putU16le(file, 1);
    // Width and height get one byte each, where 0 stands for 256, hence the modulo; they are
    // followed by a zero colour count and a reserved byte.
    file.append(char(width % 256)).append(char(height % 256)).append(char(0)).append(char(0));
    // One colour plane and 32 bits per pixel.
    putU16le(file, 1);
    putU16le(file, 32);
    putU32le(file, imageBytes);
    // Offset 22 is the 6-byte ICONDIR plus one 16-byte entry, so the image data starts right after
    // the directory.
    putU32le(file, 22);
    // BITMAPINFOHEADER: the height counts the colour rows and the mask rows
    putU32le(file, 40);
    putU32le(file, width);
    putU32le(file, 2 * height);
    putU16le(file, 1);
    putU16le(file, 32);
    // Compression, image size, both resolutions and both palette counts are zero; these six 4-byte
    // fields complete the 40-byte header (4 + 4 + 4 + 2 + 2 + 24).
    for (int field = 0; field < 6; ++field)
        putU32le(file, 0);
    // Bitmap rows run bottom-up, so the image's last row is written first.
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x)
            putU32le(file, argb.pixel(x, y));
    // The transparency mask is also bottom-up; a set bit marks a pixel with zero alpha, and the
    // top bit of each byte is the leftmost pixel, so x = 9 sets 0x40 in byte 1.
    for (int y = height - 1; y >= 0; --y) {
        QByteArray row(maskStride, 0);
        for (int x = 0; x < width; ++x)
            if (qAlpha(argb.pixel(x, y)) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        file.append(row);
    }
    // Write errors land in the same flag and message form as in save.
    QFile out(outputFolder + '/' + name);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) {
        std::fprintf(stderr, "skingen: %s: %s\n", qPrintable(name), qPrintable(out.errorString()));
        failed = true;
    }
}

// With alpha false the canvas is opaque black RGB32, used for images painted edge to edge;
// otherwise it starts fully transparent.
QImage blank(int width, int height, bool alpha = true)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? Qt::transparent : Qt::black);
    return image;
}

// Sizes are given in pixels, not points, so text keeps the same size relative to the image on any
// screen; text is bold unless asked otherwise.
QFont uiFont(int pixelSize, bool bold = true)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void paintWindowBackground(QPainter& p, const QRect& area)
{
    // Vertical gradient from the area's top edge to its bottom edge, going from dark slate to near
    // black.
    QLinearGradient shade(area.topLeft(), area.bottomLeft());
    shade.setColorAt(0, QColor(0x33, 0x39, 0x42));
    shade.setColorAt(1, QColor(0x1C, 0x1F, 0x24));
    p.fillRect(area, shade);
}

// The program's mark: a screen sending to a second screen.
void paintMark(QPainter& p, const QRectF& box)
{
    // The mark is laid out on a 16-unit grid scaled by the box width only; the box height is not
    // used. A 40-pixel box gives u = 2.5.
    const qreal u = box.width() / 16.0;
    // save and restore keep the translation, brush, pen and hint from leaking into the caller's
    // painter.
    p.save();
    p.translate(box.topLeft());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    // The outer screen frame; the dark rectangle inset by one unit is its glass, and the stand and
    // foot follow at 10u and 12u.
    p.drawRoundedRect(QRectF(0.5 * u, 2 * u, 11 * u, 8 * u), u, u);
    p.setBrush(QColor(0x1C, 0x1F, 0x24));
    p.drawRect(QRectF(1.5 * u, 3 * u, 9 * u, 6 * u));
    p.setBrush(accent);
    p.drawRect(QRectF(5 * u, 10 * u, 2 * u, 2 * u));
    p.drawRect(QRectF(3 * u, 12 * u, 6 * u, 1.2 * u));
    // The shaft plus the upper wing form one stroke; the second moveTo returns to the tip at
    // (15.5u, 11u) to draw the lower wing.
    QPainterPath arrow;
    arrow.moveTo(9 * u, 11 * u);
    arrow.lineTo(15.5 * u, 11 * u);
    arrow.lineTo(12.5 * u, 8 * u);
    arrow.moveTo(15.5 * u, 11 * u);
    arrow.lineTo(12.5 * u, 14 * u);
    // The arrow is stroked, not filled, with a round pen 1.6 units wide in the light ink, so it
    // stands out over the accent screen.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(textLight, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(arrow);
    p.restore();
}

// A light card under widgets that draw dark text (the main window's radio
// buttons, the profile dialog's captions), which would not read on the dark
// window background.
void paintLightCard(QPainter& p, const QRectF& area)
{
    // The gradient runs between the floored top and bottom, while the card sits at .5 coordinates
    // so that its 1-pixel border lands on pixel centres.
    QLinearGradient card(0, qFloor(area.top()), 0, qFloor(area.bottom()));
    card.setColorAt(0, QColor(0xD4, 0xD9, 0xE0));
    card.setColorAt(1, QColor(0xB8, 0xBF, 0xC9));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x5A, 0x62, 0x6E), 1));
    p.setBrush(card);
    p.drawRoundedRect(area, 6, 6);
}

QImage mainBackground()
{
    // Opaque and the size of the main window, 349x429.
    QImage image = blank(349, 429, false);
    QPainter p(&image);
    paintWindowBackground(p, image.rect());
    // A 40-pixel mark, with the title starting just to its right at x = 68.
    paintMark(p, QRectF(18, 22, 40, 40));
    p.setPen(textLight);
    p.setFont(uiFont(22));
    p.drawText(QRect(68, 22, 270, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("BelmoraShare"));
    p.setPen(textDim);
    p.setFont(uiFont(11, false));
    p.drawText(QRect(69, 48, 270, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Share your desktop with the room"));
    // The profile list covers the share choices' card while the profile panel is shown.
    paintLightCard(p, QRectF(45.5, 122.5, 242, 104));
    return image;
}

QImage dialogBackground()
{
    // Unlike the main background this one keeps an alpha channel; dialogPicture converts it to
    // RGB32 before it builds its JPEG.
    QImage image = blank(349, 290);
    QPainter p(&image);
    paintWindowBackground(p, image.rect());
    // A 2-pixel pen centred one pixel in covers the two outermost pixels on every edge, framing
    // the whole 349x290 image.
    p.setPen(QPen(QColor(0x55, 0x5C, 0x66), 2));
    p.drawRect(QRectF(1, 1, 347, 288));
    // Under the profile dialog's captions, fields and address dots; the
    // caption image above it and the buttons below stay on the dark ground.
    paintLightCard(p, QRectF(40.5, 58.5, 279, 128));
    return image;
}

QImage listFrame()
{
    // The same size as the rectangle mainWindowPicture places it in, so it is drawn there 1:1.
    QImage image = blank(253, 139, false);
    QPainter p(&image);
    paintWindowBackground(p, image.rect());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x5A, 0x62, 0x6E), 1));
    p.setBrush(QColor(0x16, 0x18, 0x1C));
    // The half-pixel inset puts the 1-pixel rounded border on the image's outermost pixels.
    p.drawRoundedRect(QRectF(0.5, 0.5, 252, 138), 5, 5);
    return image;
}

// A caption followed by a rule to the right edge.
QImage caption(const QString& text, int width, int height)
{
    // Transparent, so the caption can lie over either background.
    QImage image = blank(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The text is 4 pixels smaller than the image: height 16 gives 12-pixel text, and height 20
    // gives 16.
    p.setFont(uiFont(height - 4));
    p.setPen(textLight);
    // The bounds are measured at x = 0 while the text is drawn at x = 2, so the rule starts about
    // 8 pixels past the end of the text.
    const QRect bounds = p.boundingRect(QRect(0, 0, width, height), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.drawText(QRect(2, 0, width, height), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.setPen(QPen(QColor(0x6A, 0x72, 0x7E), 1));
    // Putting y at height / 2 + 0.5 centres the 1-pixel rule on a pixel row: height 16 gives 8.5,
    // which is row 8.
    p.drawLine(QPointF(bounds.right() + 10, height / 2.0 + 0.5), QPointF(width - 1, height / 2.0 + 0.5));
    return image;
}

// The order matters: allStates lists the states in this order, and saveButtonStates takes the
// first stateCount of them.
enum class State
{
    Normal,
    Down,
    Over,
    Inactive
};

struct StateFile
{
    State state;
    const char* suffix;
};
// With a count of 3 only the inactive image is left out.
const StateFile allStates[] = {
    {State::Normal, ""}, {State::Down, "_down"}, {State::Over, "_over"}, {State::Inactive, "_inactive"}};

using Glyph = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// Normal is grey, Over a lighter blue, and Down a darker blue with its gradient reversed; Inactive
// is a flat grey with dimmed ink.
QImage button(int width, int height, State state, const QString& text, const Glyph& glyph = {})
{
    QImage image = blank(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QColor top(0x55, 0x5E, 0x6B), bottom(0x37, 0x3D, 0x46), ink = textLight;
    if (state == State::Over) {
        top = QColor(0x4A, 0x8F, 0xD0);
        bottom = QColor(0x2E, 0x64, 0x9A);
    } else if (state == State::Down) {
        top = QColor(0x25, 0x4F, 0x7A);
        bottom = QColor(0x33, 0x6C, 0xA6);
    } else if (state == State::Inactive) {
        top = QColor(0x3A, 0x3E, 0x44);
        bottom = QColor(0x30, 0x33, 0x38);
        ink = QColor(0x7A, 0x7F, 0x86);
    }
    // The face is inset by one pixel, and the outline is drawn half a pixel outside it so the
    // 1-pixel pen lies on the outermost pixel centres.
    const QRectF face(1, 1, width - 2, height - 2);
    QLinearGradient shade(face.topLeft(), face.bottomLeft());
    shade.setColorAt(0, top);
    shade.setColorAt(1, bottom);
    p.setPen(QPen(QColor(0x15, 0x17, 0x1A), 1));
    p.setBrush(shade);
    p.drawRoundedRect(face.adjusted(-0.5, -0.5, 0.5, 0.5), 5, 5);
    // Down moves the glyph and text one pixel right and down, for a pressed look.
    const qreal shift = state == State::Down ? 1 : 0;
    QRectF content = face.translated(shift, shift);
    // Without text the glyph is 60% of the shorter side and centred; with text it is half the
    // width, 10 pixels below the top, and the text gets a 20-pixel band 4 pixels below it. For
    // 68x83, side 33 puts the box at y 11 to 44 and the text band at 48 to 68.
    if (glyph) {
        const qreal side =
            text.isEmpty() ? qMin(content.width(), content.height()) * 0.6 : content.width() * 0.5;
        const QRectF box(content.center().x() - side / 2,
                         text.isEmpty() ? content.center().y() - side / 2 : content.top() + 10, side, side);
        glyph(p, box, ink);
        content.setTop(box.bottom() + 4);
        content.setHeight(20);
    }
    p.setPen(ink);
    // The tall glyph buttons, 83 pixels high, get 13-pixel text and the others 12.
    p.setFont(uiFont(height > 40 ? 13 : 12));
    p.drawText(content, Qt::AlignCenter, text);
    return image;
}

// The lock is laid out on a 10-unit grid taken from the box width. When open, the right leg ends
// at 2.6u instead of 5u, and the whole shackle moves 2.2u right and 0.6u up.
void lock(QPainter& p, const QRectF& box, const QColor& ink, bool open)
{
    const qreal u = box.width() / 10.0;
    p.save();
    p.translate(box.topLeft());
    p.setPen(QPen(ink, 1.4 * u));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(2.5 * u, 5 * u);
    shackle.lineTo(2.5 * u, 3.2 * u);
    // The upper half of a 5u circle, drawn from left to right; arcTo joins it to the current point
    // with a short line.
    shackle.arcTo(QRectF(2.5 * u, 0.5 * u, 5 * u, 5 * u), 180, -180);
    shackle.lineTo(7.5 * u, open ? 2.6 * u : 5 * u);
    if (open)
        shackle.translate(2.2 * u, -0.6 * u);
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(1 * u, 4.6 * u, 8 * u, 5.4 * u), u, u);
    // The keyhole always uses the same dark colour, whatever the ink.
    p.setBrush(QColor(0x2A, 0x2F, 0x36));
    p.drawEllipse(QPointF(5 * u, 6.9 * u), 0.9 * u, 0.9 * u);
    p.restore();
}

// Three dots a third of the box width apart; their 1.8-pixel radius does not scale with the box.
void ellipsis(QPainter& p, const QRectF& box, const QColor& ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (int i = -1; i <= 1; ++i)
        p.drawEllipse(QPointF(box.center().x() + i * box.width() / 3, box.center().y()), 1.8, 1.8);
}

// Files are named stem plus suffix plus .png, such as btn_add_down.png; a stateCount of 3 leaves
// out the inactive file.
void saveButtonStates(const QString& stem, int width, int height, const QString& text, int stateCount,
                      const Glyph& glyph = {})
{
    for (int i = 0; i < stateCount; ++i)
        save(button(width, height, allStates[i].state, text, glyph), stem + allStates[i].suffix + ".png");
}

// Down draws the checked dot and Over only recolours the ring, so Inactive looks the same as
// Normal.
QImage radio(State state)
{
    QImage image = blank(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(state == State::Over ? accent : textDim, 1.2));
    p.setBrush(QColor(0x1C, 0x1F, 0x24));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    if (state == State::Down) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
    }
    return image;
}

// A transparent square with the mark filling it entirely.
QImage icon(int size)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    paintMark(p, QRectF(0, 0, size, size));
    return image;
}

// The mark on a tile of the window's dark shade, so that its light arrow shows
// on light panels and menus too.
QImage themeIcon(int size)
{
    QImage image = blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    // The corners are rounded to a sixth of the side, and clipping shapes the window background to
    // them; the margin is a tenth per side, so size 48 gives a 38.4-pixel mark.
    tile.addRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    p.setClipPath(tile);
    paintWindowBackground(p, image.rect());
    const qreal margin = size / 10.0;
    paintMark(p, QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
    return image;
}

// The application icon in the sizes of the hicolor theme: SIZExSIZE/apps/deskshare.png.
void saveThemeIcons(const QString& iconFolder)
{
    // A folder that cannot be made skips only that size; the loop goes on with the rest and leaves
    // the failure in the flag.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // %2 appears twice and both take the size, so 48 gives ICON_FOLDER/48x48/apps.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(iconFolder).arg(size);
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "skingen: cannot create %s\n", qPrintable(folder));
            failed = true;
            continue;
        }
        QImageWriter writer(folder + QStringLiteral("/deskshare.png"));
        if (!writer.write(themeIcon(size))) {
            std::fprintf(stderr, "skingen: %s: %s\n", qPrintable(writer.fileName()),
                         qPrintable(writer.errorString()));
            failed = true;
        }
    }
}

// Pictures of the windows, put together from the images above.
void place(QPainter& p, const QImage& image, int x, int y, int width, int height)
{
    // The image is scaled to the rectangle: equal sizes draw 1:1, and the 68x83 lock button placed
    // at 81x81 is stretched to fit.
    p.drawImage(QRect(x, y, width, height), image);
}

QImage mainWindowPicture(bool sharePanel)
{
    QImage picture = blank(349, 429, false);
    QPainter p(&picture);
    // A light 19-pixel strip across the top; everything after the translate is drawn below it.
    p.fillRect(0, 0, 349, 19, QColor(0xE8, 0xE8, 0xE8));
    p.translate(0, 19);
    p.drawImage(0, 0, mainBackground());
    // true composes the share panel and false the connection list, both from the same functions
    // that make the skin files.
    if (sharePanel) {
        place(p, caption(QStringLiteral("I want to share"), 276, 16), 30, 90, 276, 16);
        place(p, radio(State::Down), 60, 138, 16, 16);
        p.setFont(uiFont(16));
        p.setPen(textLight);
        // With a point, drawText takes the text's baseline, not its top.
        p.drawText(82, 152, QStringLiteral("Desktop"));
        place(p, button(86, 31, State::Normal, QStringLiteral("Share")), 60, 180, 86, 31);
        place(p, button(86, 31, State::Inactive, QStringLiteral("Stop")), 155, 180, 86, 31);
        place(p,
              button(68, 83, State::Normal, QStringLiteral("Log Out"),
                     [](QPainter& q, const QRectF& b, const QColor& c) { lock(q, b, c, true); }),
              260, 330, 81, 81);
    } else {
        place(p, caption(QStringLiteral("Connection"), 276, 16), 30, 90, 276, 16);
        place(p, listFrame(), 40, 120, 253, 139);
        place(p, button(44, 31, State::Normal, QStringLiteral("Add")), 40, 270, 44, 31);
        place(p, button(44, 31, State::Normal, QStringLiteral("Del")), 90, 270, 44, 31);
        place(p, button(86, 31, State::Normal, QStringLiteral("Edit")), 210, 270, 86, 31);
        place(p,
              button(68, 83, State::Normal, QStringLiteral("Log In"),
                     [](QPainter& q, const QRectF& b, const QColor& c) { lock(q, b, c, false); }),
              260, 330, 81, 81);
    }
    return picture;
}

QImage dialogPicture(const QString& title)
{
    // JPEG has no alpha, so the dialog background is made opaque before drawing on it.
    QImage picture = dialogBackground().convertToFormat(QImage::Format_RGB32);
    QPainter p(&picture);
    place(p, caption(title, 277, 20), 30, 20, 277, 20);
    place(p, button(86, 31, State::Normal, QStringLiteral("OK")), 150, 240, 86, 31);
    place(p, button(86, 31, State::Normal, QStringLiteral("Cancel")), 245, 240, 86, 31);
    return picture;
}

} // namespace

int main(int argc, char* argv[])
{
    // The offscreen platform is used unless the caller chose one, so no display is needed; it has
    // to be set before QGuiApplication is created.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Exit 2 means wrong usage, 1 means some write failed, and 0 means everything was written.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: skingen OUTPUT_FOLDER [ICON_FOLDER]\n");
        return 2;
    }
    outputFolder = QString::fromLocal8Bit(argv[1]);

    save(mainBackground(), QStringLiteral("main_bg.png"));
    save(listFrame(), QStringLiteral("profile_bg.png"));
    save(dialogBackground(), QStringLiteral("edit_profile_bg.png"));

    save(caption(QStringLiteral("Connection"), 276, 16), QStringLiteral("t_connection.png"));
    save(caption(QStringLiteral("I want to share"), 276, 16), QStringLiteral("t_share.png"));
    save(caption(QStringLiteral("Preference"), 276, 16), QStringLiteral("t_preference.png"));
    save(caption(QStringLiteral("Connection Profile"), 277, 20), QStringLiteral("t_connection_profile.png"));
    save(caption(QStringLiteral("Select an application to share"), 277, 20),
         QStringLiteral("t_select_program.png"));

    const Glyph closedLock = [](QPainter& p, const QRectF& b, const QColor& c) { lock(p, b, c, false); };
    const Glyph openLock = [](QPainter& p, const QRectF& b, const QColor& c) { lock(p, b, c, true); };
    saveButtonStates(QStringLiteral("btn_login"), 68, 83, QStringLiteral("Log In"), 4, closedLock);
    saveButtonStates(QStringLiteral("btn_logout"), 68, 83, QStringLiteral("Log Out"), 3, openLock);
    saveButtonStates(QStringLiteral("btn_add"), 44, 31, QStringLiteral("Add"), 4);
    saveButtonStates(QStringLiteral("btn_delete"), 44, 31, QStringLiteral("Del"), 4);
    saveButtonStates(QStringLiteral("btn_edit"), 86, 31, QStringLiteral("Edit"), 4);
    saveButtonStates(QStringLiteral("btn_share"), 86, 31, QStringLiteral("Share"), 4);
    saveButtonStates(QStringLiteral("btn_stop"), 86, 31, QStringLiteral("Stop"), 4);
    saveButtonStates(QStringLiteral("btn_select_program"), 30, 26, QString(), 4, ellipsis);
    saveButtonStates(QStringLiteral("btn_ok"), 86, 31, QStringLiteral("OK"), 3);
    saveButtonStates(QStringLiteral("btn_cancel"), 86, 31, QStringLiteral("Cancel"), 3);

    save(radio(State::Normal), QStringLiteral("radio_btn.png"));
    save(radio(State::Down), QStringLiteral("radio_btn_down.png"));
    save(radio(State::Over), QStringLiteral("radio_btn_over.png"));

    // The file named for 8x8 is made from a 16-pixel image; the loop then writes single-image
    // files at 16, 32, 48 and 64.
    saveIcon(icon(16), QStringLiteral("siltana_ico_8x8.ico"));
    for (int size : {16, 32, 48, 64})
        saveIcon(icon(size), QStringLiteral("siltana_ico_%1x%1.ico").arg(size));

    // Pictures of whole windows, saved as JPEG in the output folder.
    save(mainWindowPicture(false), QStringLiteral("screen_main.jpg"), "jpg");
    save(mainWindowPicture(true), QStringLiteral("screen_share.jpg"), "jpg");
    save(dialogPicture(QStringLiteral("Connection Profile")), QStringLiteral("screen_add_edit.jpg"), "jpg");
    save(dialogPicture(QStringLiteral("Select an application to share")), QStringLiteral("screen_select.jpg"),
         "jpg");
    // Theme icons are made only when a second folder is given, after all the skin files.
    if (argc == 3)
        saveThemeIcons(QString::fromLocal8Bit(argv[2]));
    // Every file is attempted; a single failure is enough to make the exit status 1.
    return failed ? 1 : 0;
}
