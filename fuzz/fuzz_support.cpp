// The scratch folder, the throwing fatal handler and the reset between fuzz inputs.
#include "fuzz_support.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/errors.h"
#include "common/thread_count.h"
#include "driver/reset_all.h"

namespace {

std::string scratch_folder;

[[noreturn]] void ThrowingFatalHandler(const std::string&) {
    throw FuzzFatalError{};
}

void RemoveScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_folder, ignored);
}

std::string MakeScratchFolder() {
    struct stat status;
    std::string base = (stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode))
                           ? "/dev/shm"
                           : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/zone_fuzz_XXXXXX";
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

void FinishInput() {
    ResetAllState();
}
