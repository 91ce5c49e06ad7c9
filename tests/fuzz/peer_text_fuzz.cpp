// Peer texts (names, captions, chat lines) read from their fixed fields into the windows' text,
// and written back into fields. The first byte gives the field's size (0 to 127; above that, a
// NUL-terminated text); the rest are the field's bytes.
#include <QStringDecoder>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/text.h"

namespace {
bool ValidUtf8(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(bytes);
    return !utf8.hasError();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int field = data[0] < 128 ? data[0] : -1;
    // The field exactly as a record holds it: no terminator past its bytes unless the text is shorter.
    std::vector<char> bytes(data + 1, data + size);
    if (field < 0) bytes.push_back(0);
    const int fieldBytes = field < 0 ? -1 : (field < static_cast<int>(bytes.size()) ? field : static_cast<int>(bytes.size()));
    const QString text = ui_Text_Decode(bytes.data(), fieldBytes);

    // Written back into a field, it fits, is whole UTF-8, and reads back as the text's beginning.
    const int room = field < 0 ? 64 : field;
    std::vector<char> out(static_cast<size_t>(room) + 1, 'x');
    ui_Text_ToField(out.data(), room, text);
    const QByteArray written(out.data());
    if (written.size() > room || !ValidUtf8(written)) std::abort();
    const QString back = ui_Text_Decode(out.data(), room);
    if (!back.isEmpty() && !text.startsWith(back)) std::abort();

    // As a menu item it is one line, and every ampersand stays one.
    const QString menu = ui_Text_ForMenu(text);
    for (QChar c : menu)
        if (c.category() == QChar::Other_Control) std::abort();
    if (menu.count('&') != 2 * text.count('&')) std::abort();
    (void)ui_Text_ForTitle(text);
    return 0;
}
