// The texture-name repair that loading and saving a compiled map apply to every texinfo.
#pragma once

// Lower-cases the zero-terminated name in place, adds 1 to changed_texture_names when any letter
// changed, and returns it.
char* LowerTextureName(char* name, int& changed_texture_names);
