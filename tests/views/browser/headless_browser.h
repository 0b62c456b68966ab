// Runs the headless browser on a local file for the tests of the views: a fresh profile each
// time, every background service that could reach the network switched off, a time limit; and
// the fixture that compiles an example map for the tests that open its views.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

struct BrowserRun {
    int exit_status = 0;  // the browser's status, 128 + signal, or -1 when it ran out of time
    std::string dom;      // standard output: the page as --dump-dom prints it
    std::string log;      // standard error: the browser's log, with the page's console lines
};

// The browser's program, or "" when it is not installed.
std::string FindHeadlessBrowser();

// Opens file://page with the given switches added (--dump-dom, --screenshot=..., a window size)
// under a new profile folder inside scratch_dir.
BrowserRun RunHeadlessBrowser(const std::string& scratch_dir, const std::string& page,
                              const std::vector<std::string>& switches, int timeout_seconds = 120);

// The page's console messages in a browser log, one per line.
std::vector<std::string> ConsoleMessages(const std::string& log);

// The value of an attribute of the root element in a page printed by --dump-dom ("" when the
// element has no such attribute): pages under test leave what they saw there.
std::string RootAttribute(const std::string& dom, const std::string& name);

// A test of the example map named by the parameter: SetUp checks that the browser is there,
// copies the example into a scratch folder and compiles it with zonebsp there. A derived SetUp
// calls this one first and stops when it has failed.
class CompiledExampleTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override;

    ScratchDir dir;
    std::string name;
};
