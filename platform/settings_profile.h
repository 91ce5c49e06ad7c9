// The current user's settings profile: sections of named values, each a number or a text, kept in
// the INI file $XDG_CONFIG_HOME/Kelmar/Tessaly.conf (~/.config when XDG_CONFIG_HOME is not set).
// The environment is read at every access, so a test or a second copy can point it elsewhere.
// Every write reaches the file before the call returns, unless a batch (below) gathers them. The file is readable by its owner only.
#pragma once
#include <cstdint>
#include <string>

// A missing value, or one that is not a number, answers defaultValue.
int32_t plat_Profile_GetInt(const char* section, const char* key, int32_t defaultValue);
// A missing value, or one that is not a text, answers defaultText.
std::string plat_Profile_GetText(const char* section, const char* key, const char* defaultText);
// Each answers false when the value could not be written.
bool plat_Profile_SetInt(const char* section, const char* key, int32_t value);
bool plat_Profile_SetText(const char* section, const char* key, const char* text);
bool plat_Profile_Remove(const char* section, const char* key);
// Where the profile is kept, as the environment gives it now.
std::string plat_Profile_Path();

// While one is open, writes collect in memory and reach the file together when the outermost
// closes: one rewrite for many values (the first run's defaults), not one each. Reads see them
// meanwhile. A write in a batch answers false only when the file cannot be made.
class plat_ProfileBatch {
public:
    plat_ProfileBatch();
    ~plat_ProfileBatch();
    plat_ProfileBatch(const plat_ProfileBatch&) = delete;
    plat_ProfileBatch& operator=(const plat_ProfileBatch&) = delete;
};
