#include <ca_programs/close_stdout.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ca_programs {

bool close_stdout(const char* program, bool written)
{
    // A write that failed on the way (on a terminal every line is written at once) leaves the
    // error flag set, though the final flush may then have nothing left to fail on. Into a file
    // or a pipe the output is still buffered here: the close flushes it, and some file systems
    // report errors only at the close itself.
    const bool failed_before_close = std::ferror(stdout) != 0;
    const int error_before_close = failed_before_close ? errno : 0;
    const bool close_failed = std::fclose(stdout) != 0;
    // As with the GNU tools, a standard output that was closed when the program started is no
    // error when nothing was to go to it.
    if (!failed_before_close && (!close_failed || (!written && errno == EBADF))) {
        return true;
    }
    // A failed write need not leave a reason in errno, and "Success" would then be untrue.
    const int error = close_failed ? errno : error_before_close;
    if (error != 0) {
        std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(error));
    } else {
        std::fputs(program, stderr);
        std::fputs(": write error\n", stderr);
    }
    return false;
}

} // namespace ca_programs
