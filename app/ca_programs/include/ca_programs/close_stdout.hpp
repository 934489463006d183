// Closing standard output at the end of a program, so that output that did not get there is not
// taken for a success. Shared by the three programs.
#pragma once

namespace ca_programs {

// Closes standard output and says whether everything written to it got there; if not, says
// why on standard error, as "PROGRAM: write error: REASON". `written` says whether anything was
// written to it at all.
bool close_stdout(const char* program, bool written = true);

} // namespace ca_programs
