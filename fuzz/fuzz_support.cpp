// The scratch folder, the throwing fatal handler and the start of each fuzz input.
#include "fuzz_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/errors.h"
#include "common/thread_count.h"

namespace {

std::string scratch_folder;

[[noreturn]] void ThrowingFatalHandler(const std::string&) {
    throw FuzzFatalError{};
}

void RemoveScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_folder, ignored);
}

std::string ScratchBase() {
    struct stat status;
    return (stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode))
               ? "/dev/shm"
               : std::filesystem::temp_directory_path().string();
}

// A process that ends in a crash (the findings) never gets to its exit handler; the folders of
// such processes, named after their process id, are removed by the next target that starts.
void RemoveFoldersOfEndedProcesses(const std::string& base) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        std::string name = entry.path().filename().string();
        int pid = 0;
        if (std::sscanf(name.c_str(), "zone_fuzz_%d_", &pid) != 1 || pid <= 0) {
            continue;
        }
        if (kill(pid, 0) != 0 && errno == ESRCH) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
}

std::string MakeScratchFolder() {
    std::string base = ScratchBase();
    RemoveFoldersOfEndedProcesses(base);
    std::string pattern = base + "/zone_fuzz_" + std::to_string(getpid()) + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

}  // namespace

void FuzzSetUp() {
    if (!scratch_folder.empty()) {
        return;
    }
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    SetFatalHandler(ThrowingFatalHandler);
    scratch_folder = MakeScratchFolder();
    std::atexit(RemoveScratchFolder);
}

std::string ScratchPath(const std::string& name) {
    return scratch_folder + "/" + name;
}

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = ScratchPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

void BeginInput() {
    thread_count = 1;
}
