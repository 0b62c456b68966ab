// The one record of compile settings and its reset.
#include "driver/settings.h"

#include "common/errors.h"
#include "common/thread_count.h"

CompileSettings compile_settings;

void ResetCompileSettings() {
    compile_settings = CompileSettings{};
    verbose_output = 0;
    ResetThreadCount();
}
