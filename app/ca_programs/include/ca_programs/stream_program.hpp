// The run of a stream program: its command line, then each input read in turn and handed to the
// program, then the close of standard output.
#pragma once

#include "command_line.hpp"
#include "function_ref.hpp"
#include "input_reading.hpp"

#include <span>

namespace ca_programs {

// Reads the input `input` (standard input for "-", a network input for udp:// or rtp://) until
// it ends, a signal interrupts it, --stop-after's time is up or standard output fails, handing
// `sink` what it gives. A failure to open or read it is said as report_trouble says, in the words
// of `program`.
reading read_input(const char* program, const command_line& line, const operand& input,
                   const input_sink& sink);

// The whole run of a stream program: its command line, then each input handed to `take_input`
// (its operand and the command line, giving its exit_status) until standard output fails or a
// signal interrupts one, then the close of standard output. Gives the exit status, the highest.
int run(std::span<char*> arguments, const program_texts& texts,
        exit_status (*take_input)(const operand&, const command_line&));

} // namespace ca_programs
