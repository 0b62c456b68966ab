// The command line of zonec and the texture-name repair.
#pragma once

// Set by "-onlytextures": without it the entry point does nothing after start-up.
extern int onlytextures;
// Set by "-norenamefixedmap": the repaired file replaces the input instead of "_fix".
extern int norenamefixedmap;
// Texture names that LowerTextureName changed since this was last cleared.
extern int changed_texture_names;

// Lower-cases the zero-terminated name in place, counts it in changed_texture_names when any
// letter changed, and returns it.
char* LowerTextureName(char* name);

// The whole command: returns the exit status (0); fatal errors end the process with 1.
int ZonecMain(int argc, char** argv);

// Clears the flags and the counter.
void ResetFrontend();
