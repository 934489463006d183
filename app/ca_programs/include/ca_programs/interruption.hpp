// SIGINT and SIGTERM end the input being read as if it had ended there: the first one only sets
// a flag and wakes the reading loop, which then completes that input's output and reads no
// further input; a second one while that is under way ends the program at once, killed by it.
#pragma once

namespace ca_programs {

// Installs the handlers of SIGINT and SIGTERM, but leaves a signal ignored when the program was
// started with it ignored (as a shell does for a job in the background). Writes to standard
// output restart after the handler, so a signal never fails a write.
void install_interruption();

// Whether SIGINT or SIGTERM has come.
bool interrupted();

// The end of a pipe to poll beside the input, readable once a signal has come; -1 if none.
int interruption_wake_descriptor();

} // namespace ca_programs
