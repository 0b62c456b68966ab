// The texture-name repair: lower-casing with a count of the names it changed.
#include "mapfile/texture_names.h"

#include "common/strings.h"

static bool HasCapitalLetter(const char* name) {
    for (const char* c = name; *c; c++) {
        if (*c >= 'A' && *c <= 'Z')
            return true;
    }
    return false;
}

char* LowerTextureName(char* name, int& changed_texture_names) {
    if (HasCapitalLetter(name))
        changed_texture_names++;
    return ToLowerInPlace(name);
}
