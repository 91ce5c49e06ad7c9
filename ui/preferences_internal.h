// Shared by the preference pages and the setup wizard's pages.
#pragma once
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

// Controls named by their numbers.
QLineEdit* ui_Pref_Edit(const char* id, int maxLength);
QLabel* ui_Pref_Text(const QString& text, bool wrap = false);
QComboBox* ui_Pref_Combo(const char* id);
// The class library's check of a text of at most max characters: false (with the message, the
// field in focus) when it is longer.
bool ui_Pref_CheckLength(QWidget* field, const QString& text, int max);
// A text field of the user profile.
QString ui_Pref_ProfileText(const char* field, int size);
// The user's nickname, e-mail and comment into the profile (the nickname cleaned of what the
// directory does not take), to connection control, the settings and the directory client.
void ui_Pref_StoreUser(const QString& nickname, const QString& email, const QString& comment);
