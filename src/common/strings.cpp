// Text helpers: copies, case, the argument list, a token reader and number parsing.
#include "common/strings.h"

#include <glob.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/errors.h"
#include "common/memory.h"

// Holds the process-wide argument list and the last token read, along with the text helpers that
// work on them. ExpandWildcardArguments turns patterns into file names held in static storage, and
// FindArgument searches whatever list was recorded in argument_list. NextToken is called in a
// loop, each time with the position it last returned, and leaves its result in token_text, so a
// token must be used or copied before the next call. ResetStrings ends the life of the expanded
// names.
int argument_count = 0;
char** argument_list = nullptr;
char token_text[MAX_TOKEN_TEXT];
int token_at_end = 0;

namespace {

char* expanded_list[MAX_EXPANDED_ARGUMENTS];
int expanded_count = 0;
// The file names copied by successful expansions; the expanded lists point at them.
std::vector<char*> expanded_copies;

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// White space is every byte of signed value 32 or less, so bytes 0x80 and up count too.
bool IsTokenSpace(char c) {
    return static_cast<signed char>(c) <= 32;
}

bool IsSingleCharacterToken(char c) {
    // strchr also finds the terminator of its list, so '\0' has to be excluded separately.
    return std::strchr("{}()':", c) != nullptr && c != '\0';
}

bool IsWildcardPattern(const char* argument) {
    return argument[0] != '-' && std::strpbrk(argument, "*?") != nullptr;
}

// Copies the token of length bytes at start into token_text.
void SetToken(const char* start, size_t length) {
    // The check comes before the copy and leaves one byte for the terminator, so 1023 bytes is the
    // longest token.
    if (length >= MAX_TOKEN_TEXT)
        FatalError("NextToken: token longer than %i characters", MAX_TOKEN_TEXT - 1);
    std::memcpy(token_text, start, length);
    token_text[length] = '\0';
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

char* DuplicateString(const char* text) {
    size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(AllocateOrFail(size, "DuplicateString"));
    std::memcpy(copy, text, size);
    return copy;
}

int CompareNoCaseN(const char* a, const char* b, int n) {
    for (int compared = 0;; compared++) {
        // Tested before the bytes are read, so n of 0 compares equal without touching either text.
        if (compared == n)
            return 0;
        char c1 = a[compared];
        char c2 = b[compared];
        if (c1 != c2 && UpperAscii(c1) != UpperAscii(c2))
            return -1;
        // The bytes match here, so both texts end together. A text that ends earlier than the
        // other has already failed the comparison above.
        if (c1 == '\0')
            return 0;
    }
}

int CompareNoCase(const char* a, const char* b) {
    // The limit stands in for "no limit": texts that agree in their first 99999 characters count
    // as equal.
    return CompareNoCaseN(a, b, 99999);
}

char* ToUpperInPlace(char* text) {
    for (char* c = text; *c; c++)
        *c = UpperAscii(*c);
    return text;
}

char* ToLowerInPlace(char* text) {
    for (char* c = text; *c; c++)
        *c = LowerAscii(*c);
    return text;
}

int FindArgument(const char* text) {
    // Starting at 1 skips the program entry and leaves 0 free to mean "not found".
    for (int i = 1; i < argument_count; i++) {
        if (CompareNoCase(text, argument_list[i]) == 0)
            return i;
    }
    return 0;
}

void ExpandWildcardArguments(int* count, char*** list) {
    // Built aside first: the input may be the previous result, which lives in expanded_list.
    std::vector<char*> result;
    std::vector<char*> copies;  // made by this call, freed again when it gives up
    auto give_up = [&copies]() {
        for (char* copy : copies)
            std::free(copy);
    };
    for (int i = 0; i < *count; i++) {
        char* argument = (*list)[i];
        if (!IsWildcardPattern(argument)) {
            result.push_back(argument);
            continue;
        }
        glob_t matches;
        // One failing pattern abandons the whole call: names already found for earlier patterns
        // are freed too, and the caller's count and list stay untouched.
        if (glob(argument, 0, nullptr, &matches) != 0 || matches.gl_pathc == 0) {
            globfree(&matches);
            give_up();
            return;
        }
        // The search yields the pattern's folder followed by each matching name.
        for (size_t m = 0; m < matches.gl_pathc; m++) {
            // globfree releases the strings in gl_pathv, so each name is duplicated before that
            // call.
            copies.push_back(DuplicateString(matches.gl_pathv[m]));
            result.push_back(copies.back());
        }
        globfree(&matches);
        if (result.size() > static_cast<size_t>(MAX_EXPANDED_ARGUMENTS)) {
            give_up();
            FatalError("ExpandWildcardArguments: more than %i arguments", MAX_EXPANDED_ARGUMENTS);
        }
    }
    // Copies from earlier calls are kept beside the new ones, because the input list may still
    // point at them.
    expanded_copies.insert(expanded_copies.end(), copies.begin(), copies.end());
    std::copy(result.begin(), result.end(), expanded_list);
    expanded_count = static_cast<int>(result.size());
    *count = expanded_count;
    *list = expanded_list;
}

const char* NextToken(const char* position) {
    // Cleared first, so a call that finds no token leaves an empty text. A null position leaves
    // token_at_end as it was.
    token_text[0] = '\0';
    if (!position)
        return nullptr;
    for (;;) {
        while (*position != '\0' && IsTokenSpace(*position))
            position++;
        if (*position == '\0') {
            token_at_end = 1;
            return nullptr;
        }
        // A comment is recognised only where a token could start. After skipping it the loop goes
        // round again, since more blanks or another comment may follow.
        if (position[0] != '/' || position[1] != '/')
            break;
        while (*position != '\0' && *position != '\n')
            position++;
    }

    if (*position == '"') {
        // Between the quotes, blanks, newlines, "//" and the single-character tokens are ordinary
        // text. An empty pair of quotes gives an empty token with a non-null return, so the end of
        // the text must be told by the return value, not by an empty token_text.
        const char* start = position + 1;
        const char* end = start;
        while (*end != '\0' && *end != '"')
            end++;
        SetToken(start, static_cast<size_t>(end - start));
        // Without a closing quote the token ends with the text.
        return *end == '"' ? end + 1 : end;
    }
    if (IsSingleCharacterToken(*position)) {
        SetToken(position, 1);
        return position + 1;
    }
    // Slashes do not end a word, so a//b is read as one token.
    const char* end = position;
    while (*end != '\0' && !IsTokenSpace(*end) && !IsSingleCharacterToken(*end))
        end++;
    SetToken(position, static_cast<size_t>(end - position));
    return end;
}

int ParseHexNumber(const char* text) {
    uint32_t value = 0;
    for (const char* c = text; *c; c++) {
        int digit = HexDigitValue(*c);
        if (digit < 0)
            FatalError("Bad hex number: %s", text);
        // For "1F" the value goes from 1 to 1 * 16 + 15 = 31. Unsigned arithmetic drops the high
        // digits on overflow, so "100000001" gives 1. Text without digits gives 0.
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return static_cast<int>(value);
}

int ParseNumber(const char* text) {
    if (text[0] == '$')
        return ParseHexNumber(text + 1);
    // Only a lower-case x marks hexadecimal. "0X10" falls through to the decimal reading, which
    // stops at the X and gives 0.
    if (text[0] == '0' && text[1] == 'x')
        return ParseHexNumber(text + 2);
    // A decimal long integer, kept to its low 32 bits.
    return static_cast<int>(static_cast<uint32_t>(std::strtol(text, nullptr, 10)));
}

void ResetStrings() {
    token_text[0] = '\0';
    token_at_end = 0;
    argument_count = 0;
    argument_list = nullptr;
    expanded_count = 0;
    // An argument list obtained from an expansion must not be read after this, as its copied names
    // are gone.
    for (char* copy : expanded_copies)
        std::free(copy);
    expanded_copies.clear();
}
