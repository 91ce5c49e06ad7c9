// Texts between the windows and the bytes of packets, records and files.
//
// Names, captions, chat lines and comments travel and are stored as UTF-8: the settings store keeps
// the user's name that way and our copies send it as it is kept, and ASCII, what most peers send,
// reads the same. A peer that writes its own single-byte code page sends bytes that are not valid
// UTF-8; those are read as Latin-1, so an accented name from such a peer still shows as typed.
// Every window decodes through ui_Text_Decode, so one name reads the same in each of them.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// The text of a fixed-size field (up to its NUL or fieldBytes bytes; fieldBytes < 0: up to the NUL).
// When the text fills its field, a last character cut in two by whoever filled it is dropped.
QString ui_Text_Decode(const char* bytes, int fieldBytes = -1);
// UTF-8 of at most maxBytes bytes, cut before a character that does not fit whole.
QByteArray ui_Text_Encode(const QString& text, int maxBytes);
// Writes the text into a field of fieldBytes bytes and its NUL (the field holds fieldBytes + 1).
void ui_Text_ToField(char* field, int fieldBytes, const QString& text);

// A peer's text on one line: control characters (line breaks, tabs) become blanks.
QString ui_Text_OneLine(const QString& text);
// A peer's text as a menu item: one line, and "&" stays an ampersand instead of marking a mnemonic.
QString ui_Text_ForMenu(const QString& text);
// A peer's text as a window title: one line, and "[*]" stays as it is instead of marking a change.
QString ui_Text_ForTitle(const QString& text);
// A directory server's message as lines of plain text (at most maxBytes bytes of it are read): a
// line for every piece that ends at a carriage return (a line feed behind it belongs to it), and
// the piece after the last one when it is longer than one character; control characters other
// than line feeds are blanks.
QStringList ui_Text_ServerLines(const char* text, int maxBytes);
