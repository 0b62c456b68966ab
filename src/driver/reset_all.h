// One call that returns every module's global state to its start state, so that a test or a
// fuzz input that follows another one (even one that ended in a caught fatal error) starts as a
// fresh process would.
#pragma once

// Frees what the modules hold (entity pairs, brush windings, script texts, the draw-server socket,
// temporary output files) and resets every table, counter, path and setting.
// Settings go back to their defaults, so thread_count is -1 and verbose_output 0 afterwards.
void ResetAllState();
