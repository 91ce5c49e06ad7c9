/*
 * Converts between QString and length-limited UTF-8 fields, and turns foreign text into something
 * a window can show. Decoding and encoding both step back over continuation bytes at the limit, so
 * a UTF-8 character is not left cut in two. The menu and title helpers first flatten the text with
 * ui_Text_OneLine and then double the marks Qt would interpret.
 */
#include "ui/text.h"

#include <QStringDecoder>
#include <cstring>

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes a UTF-8 sequence with this first byte takes (1 for anything that cannot start one).
int SequenceLength(char c) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

QString ui_Text_Decode(const char* bytes, int fieldBytes) {
    if (!bytes) return {};
    int n = fieldBytes < 0 ? static_cast<int>(std::strlen(bytes)) : static_cast<int>(strnlen(bytes, size_t(fieldBytes)));
    const int whole = n;
    // Text that ends at a NUL inside the field was not cut, so only a full field is checked. With
    // 4 bytes "abc" and 0xC3, the last byte announces a sequence of 2 but only 1 is there, so n
    // becomes 3.
    if (fieldBytes > 0 && n == fieldBytes) {
        int lead = n;
        while (lead > 0 && n - lead < 3 && IsContinuation(bytes[lead - 1])) --lead;
        if (lead > 0 && SequenceLength(bytes[lead - 1]) > n - lead + 1) n = lead - 1;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes, n));
    if (!utf8.hasError()) return text;
    // Latin-1 has one character a byte, so the bytes dropped above are read again here.
    return QString::fromLatin1(bytes, whole);
}

QByteArray ui_Text_Encode(const QString& text, int maxBytes) {
    QByteArray bytes = text.toUtf8();
    if (maxBytes < 0) maxBytes = 0;
    if (bytes.size() > maxBytes) {
        // bytes[cut] is the first byte left out; a continuation byte there means a character
        // straddles the limit. A two-byte character with maxBytes 1 gives an empty result.
        int cut = maxBytes;
        while (cut > 0 && IsContinuation(bytes[cut])) --cut;
        bytes.truncate(cut);
    }
    return bytes;
}

void ui_Text_ToField(char* field, int fieldBytes, const QString& text) {
    if (!field || fieldBytes < 0) return;
    const QByteArray bytes = ui_Text_Encode(text, fieldBytes);
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
    field[bytes.size()] = 0;
}

QString ui_Text_OneLine(const QString& text) {
    QString s = text;
    for (QChar& ch : s)
        if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator)
            ch = QLatin1Char(' ');
    return s;
}

QString ui_Text_ForMenu(const QString& text) { return ui_Text_OneLine(text).replace('&', QLatin1String("&&")); }

QString ui_Text_ForTitle(const QString& text) {
    return ui_Text_OneLine(text).replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

QStringList ui_Text_ServerLines(const char* text, int maxBytes) {
    // "a\r\nb\r\n" splits into "a", "\nb" and "\n"; the last is dropped as too short and the
    // result is "a" and "b".
    const QStringList pieces = ui_Text_Decode(text, maxBytes).split(QLatin1Char('\r'));
    QStringList lines;
    for (qsizetype i = 0; i < pieces.size(); i++) {
        // The piece after the last carriage return (the whole text when there is none) counts
        // only when it holds more than one character.
        if (i == pieces.size() - 1 && pieces[i].size() <= 1) break;
        QString line = pieces[i];
        if (i > 0 && line.startsWith(QLatin1Char('\n'))) line.remove(0, 1);
        for (QChar& ch : line)
            if (ch != QLatin1Char('\n') && (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator ||
                                            ch == QChar::ParagraphSeparator))
                ch = QLatin1Char(' ');
        lines << line;
    }
    return lines;
}
