// The headless browser in a child process of its own process group, so that a browser that
// hangs is ended with all of its helper processes.
#include "headless_browser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// A file that cannot be opened reads as an empty string, so a child that ended before it made its
// output files leaves an empty dom and log rather than an error here.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Raised before each use and shared by the runs of this process, so that several runs in one
// scratch folder get separate profiles and output files: browser-1, browser-2 and so on.
int run_number = 0;

}  // namespace

std::string FindHeadlessBrowser() {
    for (const char* path : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return "";
}

BrowserRun RunHeadlessBrowser(const std::string& scratch_dir, const std::string& page,
                              const std::vector<std::string>& switches, int timeout_seconds) {
    std::string browser = FindHeadlessBrowser();
    if (browser.empty())
        throw std::runtime_error("no headless browser installed (make test-views installs it)");
    std::string stem = scratch_dir + "/browser-" + std::to_string(++run_number);
    std::vector<std::string> arguments = {
        browser,
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        "--hide-scrollbars",
        // WebGL without a GPU runs on the software renderer; saying so keeps the browser from
        // printing a deprecation notice into the page's console.
        "--enable-unsafe-swiftshader",
        "--enable-logging=stderr",
        "--v=0",
        "--user-data-dir=" + stem + "-profile",
    };
    if (geteuid() == 0)
        arguments.push_back("--no-sandbox");  // the sandbox refuses to start as root
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    arguments.push_back("file://" + page);

    std::string out_path = stem + "-stdout.txt";
    std::string err_path = stem + "-stderr.txt";
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // The child leads a group of its own, numbered by its pid. Without it, kill(-child) would
        // have no such group to reach.
        setpgid(0, 0);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        // The statuses 126 and 127 tell a failed open from a failed execv. _exit is used because
        // exit would run the handlers and flush the stdio buffers copied from the test process.
        if (out < 0 || err < 0 || in < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        // By reference, since argv keeps pointers into these strings and a loop copy would be gone
        // before execv reads them.
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(browser.c_str(), argv.data());
        _exit(127);
    }
    setpgid(child, child);  // also from here, whichever runs first

    BrowserRun run;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int status = 0;
    for (;;) {
        // WNOHANG makes this return 0 while the browser still runs, so the loop gets to look at
        // the clock.
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            // A signal is reported the way a shell does: a browser ended by SIGSEGV, 11, gives
            // 139.
            run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-child, SIGKILL);
            // Reaps the killed child, so that no zombie stays behind. The status it stores is not
            // used, as a timeout is reported as -1.
            waitpid(child, &status, 0);
            run.exit_status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-child, SIGKILL);  // helper processes of this run that outlived the browser
    run.dom = ReadFile(out_path);
    run.log = ReadFile(err_path);
    return run;
}

std::vector<std::string> ConsoleMessages(const std::string& log) {
    std::vector<std::string> messages;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(":CONSOLE") != std::string::npos)
            messages.push_back(line);
    }
    return messages;
}

std::string RootAttribute(const std::string& dom, const std::string& name) {
    size_t html = dom.find("<html");
    // When there is no html tag this search starts at npos and finds nothing either, so one test
    // below covers both failures.
    size_t end = dom.find('>', html);
    if (html == std::string::npos || end == std::string::npos)
        return "";
    std::string tag = dom.substr(html, end - html);
    // The space in front keeps a name from matching the end of a longer one: "steps" does not find
    // data-steps. The 3 added below skips the space, the equals sign and the opening quote.
    size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    return tag.substr(at, tag.find('"', at) - at);
}

void CompiledExampleTest::SetUp() {
    // A failed ASSERT leaves just this function, which is why a derived SetUp has to ask
    // HasFatalFailure before it goes on.
    ASSERT_FALSE(FindHeadlessBrowser().empty())
        << "these tests need the headless browser: run make test-views, which installs it";
    name = GetParam();
    std::filesystem::copy_file(std::string(ZONE_SOURCE_DIR) + "/examples/" + name + ".map",
                               dir.File(name + ".map"));
    ToolRun compile = RunTool("zonebsp", {name}, dir.path());
    ASSERT_EQ(compile.exit_status, 0) << compile.output;
}
