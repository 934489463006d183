/*
 * Runs a stream program from its command line to its exit status, calling back into the program
 * for each operand. The program's callback passes its sink to read_input, which reads a file or
 * opens and reads a socket, and reports a failed open or read itself. The loop over the operands
 * ends early once the output has failed or a signal has come.
 */
#include <ca_programs/stream_program.hpp>

#include <ca_programs/close_stdout.hpp>
#include <ca_programs/interruption.hpp>
#include <ca_programs/network_socket.hpp>
#include <ca_programs/output.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace ca_programs {

reading read_input(const char* program, const command_line& line, const operand& input,
                   const input_sink& sink)
{
    const char* const input_name = input.name;
    timing times{line.stop_after, line.report_every, line.stall};
    if (!input.network) {
        const outcome result = read_file(input_name, times, sink);
        if (result.how == reading::failed) {
            report_trouble(program, line.json, input_name, std::strerror(result.error));
        }
        return result.how;
    }
    const char* failed_step = "";
    const int socket = open_network_input(*input.network, failed_step);
    const auto say_error = [&](const char* step, int error) {
        const std::string reason = std::string{step} + ": " + std::strerror(error);
        report_trouble(program, line.json, input_name, reason);
    };
    // errno is still that of the failed step here, and it is copied into the argument before any
    // string is built.
    if (socket < 0) {
        say_error(failed_step, errno);
        return reading::failed;
    }
    sink.opened();
    // A network input always has a stall time, 1 second unless the command line gives another; a
    // file gets the option as it stands, perhaps unset.
    times.stall = line.stall.value_or(std::chrono::seconds{1});
    conditional_access::datagram_reader reader{.framing = input.network->framing,
                                               .reorder_window = line.reorder};
    const outcome result = read_socket(socket, reader, times, sink);
    close(socket);
    if (result.how == reading::failed) {
        // The error comes from the result, as close may have changed errno since.
        say_error("cannot receive", result.error);
    }
    return result.how;
}

int run(std::span<char*> arguments, const program_texts& texts,
        exit_status (*take_input)(const operand&, const command_line&))
{
    // Must precede anything that could write to standard error, which includes reading the command
    // line.
    buffer_stderr();
    int status = clean;
    const std::optional<command_line> line = read_command_line(arguments, texts, status);
    if (!line) {
        return status;
    }
    install_interruption();
    for (const operand& input : line->operands) {
        // The highest status of the inputs is kept, so a later clean input does not hide an
        // earlier fault.
        status = std::max(status, int{take_input(input, *line)});
        if (output_failed() || interrupted()) {
            break; // nothing more can be printed, or is wanted
        }
    }
    return close_stdout(texts.name, stdout_written()) ? status : trouble;
}

} // namespace ca_programs
