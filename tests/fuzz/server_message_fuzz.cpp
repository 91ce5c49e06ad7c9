// A directory server's message of the day, as the server message window splits it into lines.
// The input is the text the directory client hands over (terminated here).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ui/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    constexpr int kMax = 4096;
    const QStringList lines = ui_Text_ServerLines(text.data(), kMax);
    // Plain text within the bound: no line holds a control character but a line feed, and no more
    // is shown than was read.
    qsizetype shown = 0;
    for (const QString& line : lines) {
        for (QChar c : line)
            if (c != QLatin1Char('\n') && c.category() == QChar::Other_Control) std::abort();
        shown += line.size();
    }
    if (shown > kMax) std::abort();
    return 0;
}
