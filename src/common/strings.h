// Text helpers: copies, case folding and case-insensitive comparison, the recorded argument list
// with wildcard expansion, a small token reader, and number parsing.
#pragma once

#include <cstddef>

// A new copy of the text (std::malloc, the caller frees it with std::free).
char* DuplicateString(const char* text);

// 0 when the first n characters are equal without regard to ASCII case, else -1. Never orders.
int CompareNoCaseN(const char* a, const char* b, int n);
int CompareNoCase(const char* a, const char* b);

// Change the ASCII letters in place; other bytes stay. Return the text.
char* ToUpperInPlace(char* text);
char* ToLowerInPlace(char* text);

// The recorded argument list that FindArgument searches (entry 0 is the program).
extern int argument_count;
extern char** argument_list;

// The first index from 1 on whose argument equals the text without regard to case, or 0.
int FindArgument(const char* text);

constexpr int MAX_EXPANDED_ARGUMENTS = 1024;

// Replaces every argument holding '*' or '?' (and not beginning with '-') by the names of the
// files it matches. A pattern that matches nothing leaves count and list as they were. More than
// MAX_EXPANDED_ARGUMENTS results are fatal. The new list is static storage of this module.
void ExpandWildcardArguments(int* count, char*** list);

constexpr int MAX_TOKEN_TEXT = 1024;  // bytes of token_text, terminator included

// The last token read by NextToken, and whether it met the end of its text.
extern char token_text[MAX_TOKEN_TEXT];
extern int token_at_end;

// Reads one token at position into token_text and returns the position after it, or null at
// the end of the text (then token_at_end is 1) or for a null position. Words end at white space
// (bytes of signed value 32 or less) or at one of { } ( ) ' : which are tokens by themselves;
// "//" starts a comment; a double quote starts a quoted token, which ends at the next double
// quote or, with none, at the end of the text. A token longer than MAX_TOKEN_TEXT - 1 is fatal
// "NextToken: token longer than %i characters".
const char* NextToken(const char* position);

// Hexadecimal digits to a value that wraps in 32 bits; fatal "Bad hex number: %s" otherwise.
int ParseHexNumber(const char* text);
// "$" or "0x" followed by hexadecimal digits, or a decimal integer.
int ParseNumber(const char* text);

// Clears token_text, token_at_end, the recorded and the expanded argument lists (freeing the
// file names that expansions copied).
void ResetStrings();
