// The one record of compile settings and its reset.
#include "common/compile_settings.h"

#include "common/console.h"
#include "common/errors.h"
#include "common/thread_count.h"

CompileSettings compile_settings;

void ResetCompileSettings() {
    compile_settings = CompileSettings{};
    verbose_output = 0;
    ResetConsole();  // what the verbose switch printed is counted from a fresh start too
    ResetThreadCount();
}
