// Tests of the script tokenizer: tokens, comments, line rules, includes and push-back.
#include "common/script.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/paths.h"
#include "support/test_support.h"

namespace {

// The tokenizer's state is global, so it is reset around each test. Paths are reset too, because
// rootdir decides where relative include names are looked up.
class ScriptTest : public testing::Test {
protected:
    void SetUp() override {
        ResetScript();
        ResetPaths();
    }
    // Runs before text_ is destroyed, so the tokenizer does not keep a script whose text is gone.
    void TearDown() override { ResetScript(); }

    // Opens the text (kept alive by the fixture) as the outermost script.
    void Open(const std::string& text) {
        // Assigning may move the storage that an earlier open script reads from, so nothing may be
        // read between this line and the next.
        text_ = text;
        // The length is passed separately because the text may contain zero bytes, which do not
        // end it.
        OpenScriptText(text_.data(), static_cast<int32_t>(text_.size()));
    }

    std::string text_;
};

// Every token of the open script, read with line crossing allowed; the kept length must be the
// token's.
std::vector<std::string> AllTokens() {
    std::vector<std::string> tokens;
    // The loop goes by the return value and not the length, since an empty quoted token returns 1
    // with length 0.
    while (ReadScriptToken(1)) {
        EXPECT_EQ(script_token_length, static_cast<int32_t>(std::strlen(script_token)));
        // The token is copied at once because the next read overwrites script_token.
        tokens.push_back(script_token);
    }
    return tokens;
}

using Tokens = std::vector<std::string>;

// text is a std::string so that a case can hold a zero byte in the middle.
struct TokenCase {
    const char* name;
    std::string text;
    Tokens tokens;
};

TEST_F(ScriptTest, SplitsTextIntoTokens) {
    // The high-byte literal is split because a hex escape takes in the hex digits that follow it,
    // and b and c are hex digits. The zero-byte row passes the length 7 because the string would
    // otherwise end at the zero.
    const TokenCase cases[] = {
        {"quoted token keeps its blanks", "a \"b c\" d", {"a", "b c", "d"}},
        {"semicolon ends a word and starts a comment", "a;b\nc", {"a", "c"}},
        {"semicolon comment after a blank", "a ;b c\nd", {"a", "d"}},
        {"hash inside a word is ordinary", "a#b", {"a#b"}},
        {"hash after a blank starts a comment", "x #y\nz", {"x", "z"}},
        {"two slashes after a blank start a comment", "x //y\nz", {"x", "z"}},
        {"slashes inside a word are ordinary", "a//b c/d", {"a//b", "c/d"}},
        {"quote inside a word is ordinary", "a\"b\" c", {"a\"b\"", "c"}},
        {"block comment with star and slash inside", "a /* b * / c *x/ */d", {"a", "d"}},
        {"block comment across lines", "a /* 1\n2\n*/ b", {"a", "b"}},
        {"slash star slash does not close a block comment", "a /*/ still */ b", {"a", "b"}},
        {"unterminated block comment ends the text", "a /* b", {"a"}},
        {"line comment at the very end", "a // b", {"a"}},
        {"quoted token spans lines", "\"one\ntwo\" three", {"one\ntwo", "three"}},
        {"semicolon inside quotes is kept", "\"a;b\" c", {"a;b", "c"}},
        {"empty quoted token", "\"\" x", {"", "x"}},
        {"unterminated quote ends at the text end", "a \"b c", {"a", "b c"}},
        {"quoted token right after a word", "ab\"cd\"", {"ab\"cd\""}},
        {"high bytes are blanks",
         "a\x80"
         "b\xff"
         "c",
         {"a", "b", "c"}},
        {"tabs, returns and zero bytes are blanks", std::string("a\t\r\nb\0c", 7), {"a", "b", "c"}},
        {"only blanks and comments", "  \n ; x\n # y\n // z\n /* w */ ", {}},
        {"empty text", "", {}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.text);
        EXPECT_EQ(AllTokens(), c.tokens);
    }
}

TEST_F(ScriptTest, TokenOf1023CharactersIsTheLongest) {
    Open(std::string(1023, 'w') + " x");
    ASSERT_EQ(ReadScriptToken(1), 1);
    EXPECT_EQ(std::string(script_token), std::string(1023, 'w'));

    // The quotes do not count towards the length: 1024 characters between them are refused just
    // like a word of 1024. The two short lines in front make the expected line number 3, so a
    // message that always said 1 would fail.
    const std::string cases[] = {"a\nb\n" + std::string(1024, 'w'),
                                 "a\nb\n\"" + std::string(1024, 'q') + "\""};
    for (const std::string& text : cases) {
        Open(text);
        ReadScriptToken(1);
        ReadScriptToken(1);
        EXPECT_FATAL(ReadScriptToken(1), "Token too large on line 3\n");
    }
}

// With line crossing allowed, the end of the text is an ordinary result and not a fatal error, and
// reading again past it is harmless. Loops such as AllTokens depend on this to stop.
TEST_F(ScriptTest, EndOfInputKeepsReturningZero) {
    Open("only");
    EXPECT_EQ(ReadScriptToken(1), 1);
    EXPECT_EQ(ReadScriptToken(1), 0);
    EXPECT_EQ(ReadScriptToken(1), 0);
    EXPECT_EQ(text_, "only");  // the caller's text is left as it was
}

TEST_F(ScriptTest, UngetReturnsTheSameTokenOnce) {
    Open("a b");
    ASSERT_EQ(ReadScriptToken(1), 1);
    UngetScriptToken();
    ASSERT_EQ(ReadScriptToken(1), 1);
    EXPECT_STREQ(script_token, "a");
    ASSERT_EQ(ReadScriptToken(1), 1);
    EXPECT_STREQ(script_token, "b");

    // At the end of the input the pushed-back token still comes back once.
    ASSERT_EQ(ReadScriptToken(1), 0);
    // The failed read left "b" in script_token, and that is what comes back, with a return value
    // of 1 although the text is used up.
    UngetScriptToken();
    EXPECT_EQ(ReadScriptToken(1), 1);
    EXPECT_STREQ(script_token, "b");
    EXPECT_EQ(ReadScriptToken(1), 0);
}

// If the push-back survived the second Open, the first read would return the stale "a" instead of
// "b".
TEST_F(ScriptTest, UngetIsClearedByOpening) {
    Open("a");
    ReadScriptToken(1);
    UngetScriptToken();
    Open("b");
    ASSERT_EQ(ReadScriptToken(1), 1);
    EXPECT_STREQ(script_token, "b");
}

struct SameLineCase {
    const char* text;
    const char* result;  // the second token, or the fatal message
};

TEST_F(ScriptTest, TokenThatMustBeOnTheSameLine) {
    const SameLineCase cases[] = {
        {"a b", "b"},
        {"a \"b\nc\"", "b\nc"},
        {"a\nb", "Line 1 is incomplete\n"},
        {"x\na\nb", "Line 2 is incomplete\n"},
        {"a ;c\nb", "Line 1 is incomplete\n"},
        {"a #c\nb", "Line 1 is incomplete\n"},
        {"a //c\nb", "Line 1 is incomplete\n"},
        {"a /* c */ b", "Line 1 is incomplete\n"},
        {"a", "Line 1 is incomplete\n"},
        {"a   ", "Line 1 is incomplete\n"},
    };
    for (const SameLineCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The case before may have ended in a fatal error, so the tokenizer starts over, with the
        // line count back at 0.
        ResetScript();
        Open(c.text);
        while (ReadScriptToken(1) && std::string(script_token) != "a") {
        }
        std::string result = FATAL_MESSAGE_OF(ReadScriptToken(0));
        // This text is what the macro yields when the read succeeded; the token then stands in as
        // the result, so one table covers both outcomes.
        if (result == "<no fatal error>")
            result = script_token;
        EXPECT_EQ(result, c.result);
    }
}

struct OnLineCase {
    const char* text;
    int result;
    const char* next;  // the token a following read with line crossing gives, or "<end>"
};

// The check looks at the next character that is not a blank and does not parse a token. A newline,
// a semicolon or the end of the text gives 0. Slashes and a hash give 1, even when they start a
// comment and the following read finds the end.
TEST_F(ScriptTest, TokenOnLineLooksAheadWithoutConsuming) {
    const OnLineCase cases[] = {
        {"a b", 1, "b"},           {"a \t b", 1, "b"},    {"a ;c", 0, "<end>"},
        {"a;c", 0, "<end>"},       {"a //c", 1, "<end>"}, {"a #c", 1, "<end>"},
        {"a /* c */", 1, "<end>"}, {"a\nb", 0, "b"},      {"a  \n b", 0, "b"},
        {"a", 0, "<end>"},         {"a   ", 0, "<end>"},  {"a \"b c\"", 1, "b c"},
    };
    for (const OnLineCase& c : cases) {
        SCOPED_TRACE(c.text);
        Open(c.text);
        ASSERT_EQ(ReadScriptToken(1), 1);
        EXPECT_EQ(ScriptTokenOnLine(), c.result);
        // Asking twice must give the same answer, and the read below must still return the token
        // that was seen.
        EXPECT_EQ(ScriptTokenOnLine(), c.result);
        std::string next = ReadScriptToken(1) ? script_token : "<end>";
        EXPECT_EQ(next, c.next);
    }
}

TEST_F(ScriptTest, TokenOnLineIsZeroWithNothingOpen) {
    // SetUp has just reset the tokenizer, so no text is open; the answer is 0 and not a fatal
    // error.
    EXPECT_EQ(ScriptTokenOnLine(), 0);
}

// A caller that loops while ScriptTokenOnLine returns 1 and reads with ReadScriptToken(0) is
// stopped by a trailing // comment. After a semicolon comment the check returns 0 and such a loop
// ends normally.
TEST_F(ScriptTest, TokenOnLineBeforeSlashesLetsTheNextReadFail) {
    Open("a // note\nb");
    ReadScriptToken(1);
    ASSERT_EQ(ScriptTokenOnLine(), 1);
    EXPECT_FATAL(ReadScriptToken(0), "Line 1 is incomplete\n");
}

struct LineCase {
    const char* name;
    const char* text;
    int tokens_before;  // tokens read with line crossing before the failing read
    const char* message;
};

TEST_F(ScriptTest, FatalMessagesReportTheLineThatLacksItsToken) {
    const LineCase cases[] = {
        {"third line of three", "a\nb\nc\n", 3, "Line 3 is incomplete\n"},
        {"first line", "a\nb", 1, "Line 1 is incomplete\n"},
        {"text ends on the line", "a\nb", 2, "Line 2 is incomplete\n"},
        {"blank lines count", "a\n\n\nb\n", 2, "Line 4 is incomplete\n"},
        {"newline ending a line comment counts", "a //x\nb\nc\n", 3, "Line 3 is incomplete\n"},
        {"newline ending a semicolon comment counts", "a ;x\nb\nc\n", 3, "Line 3 is incomplete\n"},
        {"newline ending a hash comment counts", "# x\n# y\nb\n", 1, "Line 3 is incomplete\n"},
        {"newlines in a block comment count", "/*\n\n*/a\nb", 1, "Line 3 is incomplete\n"},
        {"newlines in a quoted token count", "\"q\n\nq\"\nb\nc", 2, "Line 4 is incomplete\n"},
        {"carriage returns do not count", "a\r\nb\r\n", 2, "Line 2 is incomplete\n"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, a fatal error in the case before could affect this one.
        ResetScript();
        Open(c.text);
        for (int i = 0; i < c.tokens_before; i++)
            ASSERT_EQ(ReadScriptToken(1), 1);
        EXPECT_FATAL(ReadScriptToken(0), c.message);
    }
}

TEST_F(ScriptTest, TheLineIsWhereTheLastTokenStarts) {
    EXPECT_EQ(script_line, 0);
    Open("a // editor note\n/* b\n */ \"c\nd\" e\n\nf");
    const int lines[] = {1, 3, 4, 6};  // a, "c d", e, f
    for (int line : lines) {
        ASSERT_EQ(ReadScriptToken(1), 1);
        EXPECT_EQ(script_line, line) << script_token;
    }
    // Opening another text does not change it.
    Open("c");
    // The value still belongs to f, the last token read; it would change with the next read, not
    // with the opening.
    EXPECT_EQ(script_line, 6);
    ResetScript();
    EXPECT_EQ(script_line, 0);
}

// Include files written into a scratch folder and named by their absolute path.
class ScriptIncludeTest : public ScriptTest {
protected:
    // Returns the full path, ready to be put after $include or passed to OpenScriptFile.
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = dir_.File(name);
        WriteTextFile(path, text);
        return path;
    }

    // Writes a chain of depth files: file k holds "before<k> $include <file k+1> after<k>", the
    // last one "inner". Returns the path of the first.
    std::string WriteChain(int depth) {
        std::string next;
        // Files are written from the last to the first because a file has to name its successor.
        // For depth 2, chain2.map gets "inner" and then chain1.map gets before1, the include of
        // chain2.map and after1. next is empty in the first pass alone, which is how the innermost
        // file is recognised.
        for (int k = depth; k >= 1; k--) {
            std::string k_text = std::to_string(k);
            std::string text = next.empty() ? "inner\n"
                                            : "before" + k_text + "\n$include \"" + next +
                                                  "\"\nafter" + k_text + "\n";
            next = Write("chain" + k_text + ".map", text);
        }
        return next;
    }

    ScratchDir dir_;
};

TEST_F(ScriptIncludeTest, ReadsAFileAndSaysSo) {
    std::string path = Write("one.map", "{\n\"classname\" \"worldspawn\"\n}\n");
    StdoutCapture capture;
    capture.Start();
    OpenScriptFile(path.c_str());
    Tokens tokens = AllTokens();
    // The outermost file announces its opening, but its end prints nothing, as there is no script
    // to return to.
    EXPECT_EQ(capture.Finish(), "entering " + path + "\n");
    EXPECT_EQ(tokens, (Tokens{"{", "classname", "worldspawn", "}"}));
    EXPECT_EQ(ReadScriptToken(1), 0);
}

// The limit counts the outermost file, so seven files are open at once when "inner" is read.
// Tokens before an include come out on the way in and those after it on the way back, so the
// "after" tokens run from 6 down to 1.
TEST_F(ScriptIncludeTest, SevenNestedFilesAreRead) {
    std::string first = WriteChain(7);
    StdoutCapture capture;
    capture.Start();
    OpenScriptFile(first.c_str());
    Tokens tokens = AllTokens();
    std::string output = capture.Finish();

    Tokens expected;
    std::string expected_output;
    for (int k = 1; k <= 7; k++) {
        expected_output += "entering " + dir_.File("chain" + std::to_string(k) + ".map") + "\n";
        // File 7 holds "inner" instead of a before and after pair.
        if (k < 7)
            expected.push_back("before" + std::to_string(k));
    }
    expected.push_back("inner");
    for (int k = 6; k >= 1; k--) {
        expected_output += "returning to " + dir_.File("chain" + std::to_string(k) + ".map") + "\n";
        expected.push_back("after" + std::to_string(k));
    }
    EXPECT_EQ(tokens, expected);
    EXPECT_EQ(output, expected_output);
}

TEST_F(ScriptIncludeTest, EighthNestedFileIsRefused) {
    std::string first = WriteChain(8);
    StdoutCapture capture;
    capture.Start();
    OpenScriptFile(first.c_str());
    std::string message = FATAL_MESSAGE_OF(AllTokens());
    std::string output = capture.Finish();
    EXPECT_EQ(message, "script file exceeded MAX_INCLUDES");
    // The limit is checked before the file is announced, so the eighth name never appears in the
    // output.
    EXPECT_EQ(output.find("chain8.map"), std::string::npos);
}

TEST_F(ScriptIncludeTest, IncludeFromMemoryTextReturnsToIt) {
    std::string inner = Write("inner.map", "i1 i2");
    StdoutCapture capture;
    capture.Start();
    // The path is not quoted, so the scratch folder's name must contain no blanks or semicolons.
    // Reading goes on after the name once the included file ends, which gives b last.
    Open("a $include " + inner + " b");
    Tokens tokens = AllTokens();
    EXPECT_EQ(capture.Finish(), "entering " + inner + "\nreturning to memory buffer\n");
    EXPECT_EQ(tokens, (Tokens{"a", "i1", "i2", "b"}));
}

TEST_F(ScriptIncludeTest, LineReturnsToTheIncludingScript) {
    std::string inner = Write("inner.map", "i1\n\n\n\ni2\n");
    StdoutCapture capture;
    capture.Start();
    Open("a\n$include " + inner + " b");
    ASSERT_EQ(ReadScriptToken(1), 1);
    ASSERT_EQ(ReadScriptToken(1), 1);
    EXPECT_STREQ(script_token, "i1");
    EXPECT_EQ(script_line, 1);  // the included file's first line
    ASSERT_EQ(ReadScriptToken(1), 1);
    EXPECT_STREQ(script_token, "i2");
    EXPECT_EQ(script_line, 5);
    // This read runs off the end of the included file and carries on in the outer text within the
    // same call.
    ASSERT_EQ(ReadScriptToken(1), 1);
    EXPECT_STREQ(script_token, "b");
    EXPECT_EQ(script_line, 2);  // the including script's line
    EXPECT_FATAL(ReadScriptToken(0), "Line 2 is incomplete\n");
    capture.Finish();
}

// The file name is read under the same-line rule, so a missing one gives the usual message for an
// incomplete line, counted in the script that holds the $include.
TEST_F(ScriptIncludeTest, FaultyIncludesAreFatal) {
    struct IncludeCase {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"name on the next line", "$include\nfile.map", "Line 1 is incomplete\n"},
        {"name missing at the end", "x\n$include", "Line 2 is incomplete\n"},
    };
    for (const IncludeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.text);
        EXPECT_FATAL(AllTokens(), c.message);
    }

    // A relative name that would not fit the name field once the root directory is put in
    // front is refused, not cut.
    std::string long_root = "/" + std::string(600, 'r') + "/";
    std::string long_name = std::string(600, 'n') + ".map";
    // The root has 602 characters and the name 604. Either would fit in 1023, but joined they make
    // 1206. rootdir must be able to hold the whole root, or snprintf would cut it and the expected
    // message would not match.
    std::snprintf(rootdir, sizeof rootdir, "%s", long_root.c_str());
    Open("$include " + long_name);
    EXPECT_FATAL(AllTokens(), "Path too long: " + long_root + long_name);
    // TearDown resets the script but not the paths, so the long root is removed here before the
    // remaining checks.
    rootdir[0] = '\0';

    // An absolute name handed to OpenScriptFile is not expanded, so the tokenizer checks it.
    std::string long_absolute = "/" + std::string(1100, 'a') + ".map";
    EXPECT_FATAL(OpenScriptFile(long_absolute.c_str()),
                 "Script file name longer than 1023 characters: " + long_absolute);
    // The refused file leaves nothing open to read from.
    EXPECT_EQ(ReadScriptToken(1), 0);

    std::string missing = dir_.File("missing.map");
    Open("$include " + missing);
    std::string message = FATAL_MESSAGE_OF(AllTokens());
    // The system's own error text follows the colon and can differ between platforms, so only the
    // start is compared.
    EXPECT_EQ(message.rfind("Error opening " + missing + ": ", 0), 0u) << message;
}

// The messages show the expanded path, not the name as written in the script.
TEST_F(ScriptIncludeTest, RelativeNamesAreFoundUnderTheRootDirectory) {
    Write("rel.map", "r");
    std::snprintf(rootdir, sizeof rootdir, "%s/", dir_.path().c_str());
    StdoutCapture capture;
    capture.Start();
    Open("$include rel.map");
    Tokens tokens = AllTokens();
    EXPECT_EQ(capture.Finish(),
              "entering " + dir_.File("rel.map") + "\nreturning to memory buffer\n");
    EXPECT_EQ(tokens, (Tokens{"r"}));
}

// Opening a file drops the whole stack, not just the innermost script: neither i2 nor the memory
// text is resumed, and "o" is the last token before the end.
TEST_F(ScriptIncludeTest, OpeningAFileAbandonsTheOpenScripts) {
    std::string inner = Write("inner.map", "i1 i2");
    std::string other = Write("other.map", "o");
    StdoutCapture capture;
    capture.Start();
    Open("$include " + inner);
    ASSERT_EQ(ReadScriptToken(1), 1);
    OpenScriptFile(other.c_str());
    Tokens tokens = AllTokens();
    capture.Finish();
    EXPECT_EQ(tokens, (Tokens{"o"}));
}

}  // namespace
