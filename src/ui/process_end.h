// Ending the whole installer at once, from any thread, as the cancel question's yes button and the
// launch splash do: the diagnostic log is flushed, nothing else waits.
#pragma once

// Flushes the diagnostic log and ends the process with the code without unwinding anything.
void EndProcess(int exitCode);

// Tests replace the ending (the replacement returns; callers then return too). Null restores it.
// Returns the previous replacement.
using ProcessEnder = void (*)(int exitCode);
ProcessEnder SetProcessEnder(ProcessEnder ender);
