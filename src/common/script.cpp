// The script tokenizer: a stack of open scripts read token by token.
#include "common/script.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/errors.h"
#include "common/files.h"
#include "common/paths.h"

char script_token[MAX_SCRIPT_TOKEN];
int32_t script_token_length;
int32_t script_line;
int32_t script_token_ready;

namespace {

Script script_stack[MAX_INCLUDES];
int current_slot;  // 0 while nothing is open

constexpr const char* MEMORY_SCRIPT_NAME = "memory buffer";

Script& Current() {
    return script_stack[current_slot];
}

// Bytes of signed value 32 or less separate tokens (so bytes 0x80 to 0xFF do too).
bool IsBlank(char c) {
    return static_cast<signed char>(c) <= 32;
}

bool AtEnd() {
    return current_slot == 0 || Current().position >= Current().end;
}

// The byte after the current one, or 0 when the text ends first.
char NextByte() {
    const Script& s = Current();
    return s.position + 1 < s.end ? s.position[1] : '\0';
}

// The line that lacks its token is the one being read.
[[noreturn]] void LineIncomplete() {
    FatalError("Line %i is incomplete\n", current_slot == 0 ? script_line : Current().line);
}

void FreeScriptText(Script& s) {
    if (!s.in_memory)
        std::free(s.text);
    s.text = nullptr;
    s.position = nullptr;
    s.end = nullptr;
}

// Frees the texts of every file script on the stack and empties it.
void CloseAllScripts() {
    for (int slot = 1; slot <= current_slot; slot++)
        FreeScriptText(script_stack[slot]);
    current_slot = 0;
}

// The end of the current script's text: 1 when reading goes on in the including script, 0 when
// all input has ended.
int EndOfScript(int crossline) {
    if (!crossline)
        LineIncomplete();
    if (current_slot == 0)
        return 0;
    Script& s = Current();
    if (s.in_memory)
        return 0;
    FreeScriptText(s);
    if (current_slot == 1)
        return 0;
    current_slot--;
    std::printf("returning to %s\n", Current().name);
    return 1;
}

// Moves past the byte at the position, counting it when it ends a line.
void Advance(Script& s) {
    if (*s.position == '\n')
        s.line++;
    s.position++;
}

// Skips through the newline that ends a line comment, or to the end of the text.
void SkipLineComment() {
    Script& s = Current();
    while (s.position < s.end) {
        bool newline = *s.position == '\n';
        Advance(s);
        if (newline)
            return;
    }
}

// Skips a block comment from its "/*" through the first "*/", or to the end of the text.
void SkipBlockComment() {
    Script& s = Current();
    s.position += 2;
    while (s.position < s.end) {
        if (s.position[0] == '*' && s.position + 1 < s.end && s.position[1] == '/') {
            s.position += 2;
            return;
        }
        Advance(s);
    }
}

bool StartsComment(char c) {
    return c == ';' || c == '#' || (c == '/' && (NextByte() == '/' || NextByte() == '*'));
}

// Skips the blanks from the position of the current script, counting its lines; a newline
// without crossline is fatal. Most bytes between tokens are blanks: this is their loop.
void SkipBlanks(int crossline) {
    Script& s = Current();
    const char* p = s.position;
    int32_t line = s.line;
    for (; p < s.end && IsBlank(*p); p++) {
        if (*p != '\n')
            continue;
        if (!crossline) {
            s.position = p;
            s.line = line;
            LineIncomplete();
        }
        line++;
    }
    s.position = p;
    s.line = line;
}

// Skips white space and comments up to the first byte of a token. Returns 0 when all input has
// ended first.
int SkipToToken(int crossline) {
    for (;;) {
        if (current_slot != 0)
            SkipBlanks(crossline);
        if (AtEnd()) {
            if (!EndOfScript(crossline))
                return 0;
            continue;
        }
        Script& s = Current();
        char c = *s.position;
        if (IsBlank(c)) {
            if (c == '\n' && !crossline)
                LineIncomplete();
            Advance(s);
            continue;
        }
        if (!StartsComment(c))
            return 1;
        if (!crossline)
            LineIncomplete();
        if (c == '/' && NextByte() == '*') {
            SkipBlockComment();
        } else {
            SkipLineComment();
        }
    }
}

[[noreturn]] void TokenTooLarge() {
    FatalError("Token too large on line %i\n", script_line);
}

void AppendTokenByte(int& length, char c) {
    if (length >= MAX_SCRIPT_TOKEN - 1)
        TokenTooLarge();
    script_token[length++] = c;
}

// Reads the token that starts at the current position into script_token.
void ReadToken() {
    Script& s = Current();
    script_line = s.line;
    int length = 0;
    if (*s.position == '"') {
        s.position++;
        while (s.position < s.end && *s.position != '"') {
            AppendTokenByte(length, *s.position);
            Advance(s);
        }
        if (s.position < s.end)
            s.position++;  // the closing quote
    } else {
        // An unquoted token holds no newline, so it is found first and copied in one piece.
        const char* start = s.position;
        const char* p = start;
        while (p < s.end && !IsBlank(*p) && *p != ';')
            p++;
        if (p - start > MAX_SCRIPT_TOKEN - 1) {
            s.position = start + (MAX_SCRIPT_TOKEN - 1);  // where the token stopped fitting
            TokenTooLarge();
        }
        length = static_cast<int>(p - start);
        std::memcpy(script_token, start, static_cast<size_t>(length));
        s.position = p;
    }
    script_token[length] = '\0';
    script_token_length = length;
}

// Opens the file as the next script on the stack ("$include"); prints "entering %s\n".
void PushScriptFile(const char* filename) {
    if (current_slot + 1 >= MAX_INCLUDES)
        FatalError("script file exceeded MAX_INCLUDES");
    const char* expanded = AbsoluteFromRootdir(filename);
    if (std::strlen(expanded) >= sizeof(Script::name)) {
        FatalError("Script file name longer than %i characters: %s", MAX_SCRIPT_NAME - 1, expanded);
    }
    Script& s = script_stack[current_slot + 1];
    std::snprintf(s.name, sizeof s.name, "%s", expanded);
    char* text = nullptr;
    int length = LoadWholeFile(s.name, &text);
    current_slot++;
    s.text = text;
    s.position = text;
    s.end = text + length;
    s.line = 1;
    s.in_memory = 0;
    std::printf("entering %s\n", s.name);
}

}  // namespace

void OpenScriptFile(const char* filename) {
    CloseAllScripts();
    PushScriptFile(filename);
    script_token_ready = 0;
}

void OpenScriptText(const char* text, int32_t length) {
    CloseAllScripts();
    current_slot = 1;
    Script& s = Current();
    std::snprintf(s.name, sizeof s.name, "%s", MEMORY_SCRIPT_NAME);
    s.text = const_cast<char*>(text);
    s.position = text;
    s.end = text + (length > 0 ? length : 0);
    s.line = 1;
    s.in_memory = 1;
    script_token_ready = 0;
}

int ReadScriptToken(int crossline) {
    if (script_token_ready) {
        script_token_ready = 0;
        return 1;
    }
    for (;;) {
        if (!SkipToToken(crossline))
            return 0;
        ReadToken();
        if (script_token[0] != '$' || std::strcmp(script_token, "$include") != 0)
            return 1;
        // The name is the next token on the same line, taken as it is: a name "$include" is a
        // file name, never another include (a line of them would otherwise recurse without end).
        SkipToToken(0);
        ReadToken();
        PushScriptFile(script_token);
    }
}

void UngetScriptToken() {
    script_token_ready = 1;
}

int ScriptTokenOnLine() {
    if (current_slot == 0)
        return 0;
    const Script& s = Current();
    for (const char* p = s.position; p < s.end; p++) {
        if (*p == '\n')
            return 0;
        if (!IsBlank(*p))
            return *p != ';';
    }
    return 0;
}

const char* OutermostScriptText(size_t& length) {
    if (current_slot == 0) {
        length = 0;
        return nullptr;
    }
    const Script& s = script_stack[1];
    length = static_cast<size_t>(s.end - s.text);
    return s.text;
}

const char* OutermostScriptPosition() {
    if (current_slot != 1 || script_token_ready)
        return nullptr;
    return Current().position;
}

void SkipScriptTo(const char* position, int32_t newlines, const char* last_token) {
    Script& s = Current();
    assert(position >= s.position && position <= s.end);
    s.position = position;
    s.line += newlines;
    script_line = s.line;
    script_token_length = static_cast<int32_t>(std::strlen(last_token));
    std::memcpy(script_token, last_token, static_cast<size_t>(script_token_length) + 1);
}

void ResetScript() {
    CloseAllScripts();
    std::memset(script_stack, 0, sizeof script_stack);
    script_token[0] = '\0';
    script_token_length = 0;
    script_line = 0;
    script_token_ready = 0;
}
