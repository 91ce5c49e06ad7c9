// Labels drawn into capture pictures.
#include "platform/video_label.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstring>

namespace {

// The built-in face: 5x7 cells for the letters of the labels the program draws, thickened by one
// pixel to the right as a bold face is; other characters advance blank.
struct Glyph {
    char c;
    // Top row first, leftmost column first; '1' is ink.
    const char* rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'P', {"11110", "10001", "10001", "11110", "10000", "10000", "10000"}},
    {'a', {"00000", "00000", "01110", "00001", "01111", "10001", "01111"}},
    {'u', {"00000", "00000", "10001", "10001", "10001", "10011", "01101"}},
    {'s', {"00000", "00000", "01111", "10000", "01110", "00001", "11110"}},
    {'e', {"00000", "00000", "01110", "10001", "11111", "10000", "01110"}},
    {'d', {"00001", "00001", "01101", "10011", "10001", "10001", "01111"}},
    {'S', {"01111", "10000", "10000", "01110", "00001", "00001", "11110"}},
    {'t', {"01000", "01000", "11100", "01000", "01000", "01001", "00110"}},
    {'i', {"00100", "00000", "01100", "00100", "00100", "00100", "01110"}},
    {'l', {"01100", "00100", "00100", "00100", "00100", "00100", "01110"}},
};
// The advance is five cell columns, one for the thickening and one blank between letters.
constexpr int kAdvance = 7, kCellHeight = 7, kMargin = 2;

const Glyph* Find(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return &g;
    return nullptr;
}

// Marks the box and then the ink over it, and leaves other pixels alone, so the caller must have
// cleared the mask. For "Still" at 160x120 the box is 37x11 from (123,109), and the pen starts at
// x 124.
bool DrawBuiltIn(const char* text, int width, int height, uint8_t* mask) {
    const int n = int(std::strlen(text));
    const int boxW = std::min(width, n * kAdvance + kMargin), boxH = std::min(height, kCellHeight + 2 * kMargin);
    const int left = width - boxW, top = height - boxH;
    for (int y = top; y < height; ++y)
        for (int x = left; x < width; ++x) mask[y * width + x] = plat_kLabelBackground;
    // Counted back from the right edge, so in a picture too narrow for the text the pen starts
    // negative and the beginning is cut off, not the end.
    int penX = width - n * kAdvance - 1;
    for (int i = 0; i < n; ++i, penX += kAdvance) {
        const Glyph* g = Find(text[i]);
        if (!g) continue;
        for (int r = 0; r < kCellHeight; ++r)
            for (int c = 0; c < 5; ++c) {
                if (g->rows[r][c] != '1') continue;
                // Each dot is drawn twice, one pixel apart, which makes the strokes bold.
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = penX + c + dx, y = top + kMargin + r;
                    if (x >= 0 && x < width && y >= 0 && y < height) mask[y * width + x] = plat_kLabelInk;
                }
            }
    }
    return true;
}

}  // namespace

bool plat_Video_DrawLabel(const char* text, int width, int height, uint8_t* mask) {
    // Leaves the mask untouched when it answers false.
    if (!text || !*text || width <= 0 || height <= 0) return false;
    std::memset(mask, plat_kLabelNone, size_t(width) * size_t(height));
    // Qt's fonts need a QGuiApplication. The cast gives null both for a plain QCoreApplication and
    // for no application at all.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return DrawBuiltIn(text, width, height, mask);
    // A marker colour that the black and white drawing does not produce, so pixels outside the box
    // can be told apart afterwards.
    constexpr QRgb kUntouched = 0xFF00FF00;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kUntouched);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    font.setBold(true);
    // Smoothed edges would be greys, which the three mask values cannot express.
    font.setStyleStrategy(QFont::NoAntialias);
    const QString s = QString::fromUtf8(text);
    const QFontMetrics metrics(font);
    const QRect box(width - metrics.horizontalAdvance(s), height - metrics.height(), metrics.horizontalAdvance(s),
                    metrics.height());
    {
        // The painter's scope ends before the pixels are read, so that drawing on the image is
        // finished by then.
        QPainter p(&image);
        p.setFont(font);
        p.fillRect(box, Qt::white);
        p.setPen(Qt::black);
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop, s);
    }
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb c = row[x];
            // The marker must be tested first: its qGray is 255 * 16 / 32 = 127, which would
            // otherwise count as ink.
            mask[y * width + x] = c == kUntouched ? plat_kLabelNone
                                  : qGray(c) >= 128 ? plat_kLabelBackground
                                                    : plat_kLabelInk;
        }
    }
    return true;
}
