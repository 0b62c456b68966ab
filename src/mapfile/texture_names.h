// The texture-name repair that loading and saving a compiled map apply to every texinfo.
#pragma once

// Texture names that LowerTextureName changed since this was last cleared.
extern int changed_texture_names;

// Lower-cases the zero-terminated name in place, counts it in changed_texture_names when any
// letter changed, and returns it.
char* LowerTextureName(char* name);

// Clears changed_texture_names.
void ResetTextureNames();
