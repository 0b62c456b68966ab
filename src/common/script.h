// The script tokenizer: tokens of map source and entity text, with "$include", comments and
// quoted tokens, read from a stack of open scripts.
#pragma once

#include <cstddef>
#include <cstdint>

// Script stack slots; slot 0 is never used, so at most 7 scripts are open at once.
constexpr int MAX_INCLUDES = 8;
// Size of a script name and of a token, terminator included.
constexpr int MAX_SCRIPT_NAME = 1024;
constexpr int MAX_SCRIPT_TOKEN = 1024;

// One open script.
struct Script {
    char name[MAX_SCRIPT_NAME];  // file name as expanded, or "memory buffer"
    char* text;                  // whole text; owned when the script is a file
    const char* position;        // next byte to read
    const char* end;             // one past the last byte
    int32_t line;                // line of position, from 1: every newline read counts, those in
                                 // comments and quoted tokens too
    int32_t in_memory;           // 1 for the caller's text of OpenScriptText (never freed)
};

extern char script_token[MAX_SCRIPT_TOKEN];  // the last token read
extern int32_t script_token_length;          // its length in bytes
extern int32_t script_line;  // line where the last token read starts, in its script (0 before one)
extern int32_t script_token_ready;  // set by UngetScriptToken

// Empties the stack and opens the file as the outermost script.
void OpenScriptFile(const char* filename);
// Opens length bytes of text as the outermost script; the text stays the caller's and must live
// while it is read.
void OpenScriptText(const char* text, int32_t length);
// Reads the next token into script_token: 1, or 0 at the end of all input. With crossline 0 the
// token must be on the current line, otherwise "Line %i is incomplete\n" is fatal with the number
// of that line.
int ReadScriptToken(int crossline);
// The next ReadScriptToken returns the current token again.
void UngetScriptToken();
// 1 when another token follows on the current line (a ';' comment does not count), without
// consuming anything.
int ScriptTokenOnLine();
// The whole text of the outermost script, or null (length 0) when none is open.
const char* OutermostScriptText(size_t& length);
// Where the reading of the outermost script stands, when it is the script being read and no
// token waits (UngetScriptToken); null otherwise.
const char* OutermostScriptPosition();
// Moves the reading of the current script on to position, past newlines newlines, as if its
// tokens up to there had been read, the last of them being last_token (which holds no newline).
// For a reader that went over that text itself.
void SkipScriptTo(const char* position, int32_t newlines, const char* last_token);
// Closes every script, frees their texts and clears the token state.
void ResetScript();
