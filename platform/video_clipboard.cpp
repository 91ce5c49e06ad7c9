// The picture on the system clipboard, packed as a bitmap.
#include "platform/video_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <cstring>

#include "platform/log_sink.h"

namespace {

// Pictures beyond this are refused rather than copied: only their top-left corner is ever used.
constexpr uint64_t kMaxPackedBytes = 64u << 20;

// Writes the lowest byte first whatever the host's byte order, and p need not be aligned: 40
// becomes 28 00 00 00 in hex.
void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Brings the picture to 1, 8, 24 or 32 bits, then lays out header, colour table and rows in one
// block. A false return comes before the first write to out.
bool Pack(QImage image, std::vector<uint8_t>* out) {
    int bits;
    // A bitmap keeps the leftmost pixel in the highest bit of a byte, which is Format_Mono's
    // order.
    if (image.format() == QImage::Format_MonoLSB) image = image.convertToFormat(QImage::Format_Mono);
    // Grey pictures carry no colour table. With one grey per index the pixel bytes can stay as
    // they are; the default case below would triple them to 24 bits.
    if (image.format() == QImage::Format_Grayscale8) {
        QList<QRgb> greys;
        for (int i = 0; i < 256; ++i) greys.push_back(qRgb(i, i, i));
        image.setColorTable(greys);
        image.reinterpretAsFormat(QImage::Format_Indexed8);
    }
    switch (image.format()) {
    case QImage::Format_Mono: bits = 1; break;
    case QImage::Format_Indexed8: bits = 8; break;
    default:
        if (image.hasAlphaChannel()) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            bits = 32;
        } else {
            image = image.convertToFormat(QImage::Format_BGR888);
            bits = 24;
        }
    }
    // Also catches a conversion that failed for lack of memory.
    if (image.isNull()) return false;
    const uint64_t width = uint64_t(image.width()), height = uint64_t(image.height());
    // Rounds up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, so 4 words or 16 bytes.
    const uint64_t row = ((width * uint64_t(bits) + 31) / 32) * 4;
    const uint32_t entries = bits <= 8 ? uint32_t(image.colorCount()) : 0;
    const uint64_t header = 40 + 4ull * entries, total = header + row * height;
    if (total > kMaxPackedBytes) {
        plat_LogSink_Write("!Clipboard picture too large, refused");
        return false;
    }
    // The zero fill supplies the header fields not set below, the fourth byte of each table entry
    // and the row padding.
    out->assign(size_t(total), 0);
    uint8_t* p = out->data();
    PutLE32(p, 40);
    PutLE32(p + 4, uint32_t(width));
    PutLE32(p + 8, uint32_t(height));  // bottom row first
    PutLE16(p + 12, 1);
    PutLE16(p + 14, uint16_t(bits));
    PutLE32(p + 20, uint32_t(row * height));
    PutLE32(p + 32, entries);
    for (uint32_t i = 0; i < entries; ++i) {
        const QRgb c = image.color(int(i));
        uint8_t* e = p + 40 + 4 * i;
        e[0] = uint8_t(qBlue(c));
        e[1] = uint8_t(qGreen(c));
        e[2] = uint8_t(qRed(c));
    }
    // Copies only bytes that hold pixels, 15 of the 16 in the example row, as Qt's own row padding
    // may hold anything.
    const size_t used = size_t((width * uint64_t(bits) + 7) / 8);
    for (uint64_t y = 0; y < height; ++y)
        std::memcpy(p + header + (height - 1 - y) * row, image.constScanLine(int(y)), used);
    return true;
}

}  // namespace

// The picture is emptied first, so None and Unreadable leave it empty. One too large to pack also
// answers Unreadable.
plat_ClipboardPicture plat_Clipboard_GetPicture(std::vector<uint8_t>* picture) {
    picture->clear();
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return plat_ClipboardPicture::None;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return plat_ClipboardPicture::None;
    QImage image;
    if (data->hasImage()) {
        image = qvariant_cast<QImage>(data->imageData());
    } else {
        // Pictures offered only as files' bytes (bitmap or PNG) by other programs.
        const char* kinds[] = {"image/bmp", "image/png"};
        const char* kind = nullptr;
        // No break here: when both kinds are offered, the later one, PNG, wins.
        for (const char* k : kinds)
            if (data->hasFormat(QString::fromLatin1(k))) kind = k;
        if (!kind) return plat_ClipboardPicture::None;
        // Skipping the 6 characters of "image/" leaves "bmp" or "png" as the format hint.
        image = QImage::fromData(data->data(QString::fromLatin1(kind)), kind + 6);
    }
    if (image.isNull()) {
        plat_LogSink_Write("!Clipboard picture cannot be read");
        return plat_ClipboardPicture::Unreadable;
    }
    return Pack(image, picture) ? plat_ClipboardPicture::Ok : plat_ClipboardPicture::Unreadable;
}
