// The texture-name repair: lower-casing with a count of the names it changed.
#include "mapfile/texture_names.h"

#include "common/strings.h"

int changed_texture_names = 0;

static bool HasCapitalLetter(const char* name) {
    for (const char* c = name; *c; c++) {
        if (*c >= 'A' && *c <= 'Z')
            return true;
    }
    return false;
}

char* LowerTextureName(char* name) {
    if (HasCapitalLetter(name))
        changed_texture_names++;
    return ToLowerInPlace(name);
}

void ResetTextureNames() {
    changed_texture_names = 0;
}
