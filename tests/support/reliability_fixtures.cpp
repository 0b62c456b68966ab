// Map sources and file checks for the reliability tests.
#include "support/reliability_fixtures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "support/compile_fixtures.h"
#include "support/map_fixtures.h"
#include "support/test_support.h"

namespace {

constexpr IntPoint kRoomLow{-256, -128, 0};
constexpr IntPoint kRoomHigh{256, 128, 128};

std::string Pillar(bool pillar) {
    return pillar ? BoxBrush({96, -32, 0}, {160, 32, 96}) : "";
}

}  // namespace

std::string SealedRoomMap(const std::string& extra_entities, bool pillar) {
    return WorldText(RoomShellBrushes(kRoomLow, kRoomHigh) + Pillar(pillar)) +
           PointEntityText("info_player_start", {0, 0, 24}) + extra_entities;
}

std::string LeakingRoomMap(const std::string& extra_entities, bool pillar) {
    const int t = 16;
    const IntPoint lo = kRoomLow;
    const IntPoint hi = kRoomHigh;
    std::string brushes = BoxBrush({lo.x - t, lo.y - t, lo.z - t}, {hi.x + t, hi.y + t, lo.z}) +
                          BoxBrush({lo.x - t, lo.y - t, hi.z}, {hi.x + t, hi.y + t, hi.z + t}) +
                          BoxBrush({lo.x - t, lo.y - t, lo.z}, {lo.x, hi.y + t, hi.z}) +
                          BoxBrush({lo.x, lo.y - t, lo.z}, {hi.x, lo.y, hi.z}) +
                          BoxBrush({lo.x, hi.y, lo.z}, {hi.x, hi.y + t, hi.z}) + Pillar(pillar);
    return WorldText(brushes) + PointEntityText("info_player_start", {0, 0, 24}) + extra_entities;
}

std::string OverlongEntityText() {
    // 300 pairs of 1000 characters: more than the 262144 bytes of the entdata lump.
    std::string pairs = "\"classname\" \"info_notnull\"\n";
    std::string value(1000, 'x');
    for (int i = 0; i < 300; ++i) {
        pairs += "\"k" + std::to_string(i) + "\" \"" + value + "\"\n";
    }
    return EntityText(pairs);
}

std::string EntityAtTheVertexHashLimit() {
    return EntityText("\"classname\" \"func_wall\"\n" + BoxBrush({4000, 0, 0}, {4096, 64, 64}));
}

std::map<std::string, std::string> FolderContents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
        }
    }
    return files;
}

ToolRun RunToolWithin(int seconds, const std::string& tool,
                      const std::vector<std::string>& arguments, const std::string& working_dir) {
    std::string program = std::string(ZONE_TOOL_DIR) + "/" + tool;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(pipe_ends[1], 1);
        dup2(pipe_ends[1], 2);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        if (chdir(working_dir.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        alarm(static_cast<unsigned>(seconds));  // pending alarms survive exec
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    ToolRun run{0, std::string()};
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
