// ca_section_scan run as a child process: each stream of the table as a file and through a pipe
// written in small random pieces, and the command line: operands, options and failures.
#include "ca_section_scan_path.hpp"
#include "child_process.hpp"
#include "embedded_section.hpp"
#include "scratch_folder.hpp"
#include "stream_cases.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Stands outside the unnamed namespace because GoogleTest finds PrintTo through the namespace of
// its argument's type. A failing case is then shown by its name.
void PrintTo(const Stream_case& c, std::ostream* out)
{
    *out << c.name;
}

namespace {

// Runs the program to its end and hands back its outputs and exit status. Without `input` no bytes
// are given for its standard input, so tests that read "-" pass a Piped_input.
Program_run scan(const std::vector<std::string>& arguments,
                 const std::optional<Piped_input>& input = std::nullopt,
                 Stdout stdout_goes_to = Stdout::captured)
{
    return run_program(ca_section_scan_path, arguments, stdout_goes_to, input);
}

// Builds the whole standard error expected for one input, one line a fault: name "-" and fault
// "byte 0: x" give "ca_section_scan: -: byte 0: x". No faults give an empty string, so the same
// comparison also checks that the program stays silent.
std::string fault_lines(const std::string& name, const std::vector<std::string>& faults)
{
    std::string lines;
    for (const std::string& fault : faults) {
        lines.append("ca_section_scan: ").append(name).append(": ").append(fault).append("\n");
    }
    return lines;
}

// Each TEST_P of this suite runs once for each stream case, including the JSON one further down:
// GoogleTest joins tests and instantiations by suite name, whatever their order in the source.
class ScanProgram : public testing::TestWithParam<Stream_case> {};

TEST_P(ScanProgram, PrintsAndReportsTheStreamOfAFile)
{
    const Scratch_folder folder;
    const std::string file = folder.file("stream.ts", GetParam().stream);

    const Program_run run = scan({file});

    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, fault_lines(file, GetParam().faults));
    // A fault in the stream gives 1. Status 2 is kept for trouble outside the stream, such as an
    // unreadable file, a bad option or a failed write.
    EXPECT_EQ(run.exit_status, GetParam().faults.empty() ? 0 : 1);
}

TEST_P(ScanProgram, GivesTheSameThroughAPipeWrittenInPieces)
{
    // The pieces differ from seed to seed, so packets are cut at other places each time, while
    // fixed seeds let a failing run be repeated from the trace.
    for (const std::uint32_t seed : {1U, 2U, 3U}) {
        SCOPED_TRACE(testing::Message() << "pieces drawn from seed " << seed);

        const Program_run run = scan({}, Piped_input{GetParam().stream, 50, seed});

        EXPECT_EQ(run.out, GetParam().out);
        // Without operands the input goes by the name "-", where the file test expects the full
        // path.
        EXPECT_EQ(run.err, fault_lines("-", GetParam().faults));
        EXPECT_EQ(run.exit_status, GetParam().faults.empty() ? 0 : 1);
    }
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Cases, ScanProgram, testing::ValuesIn(stream_cases::all()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

// Compared in two ways: as the start of the --help text, and as all that follows the message about
// a bad option. The two outputs therefore have to keep the same wording.
constexpr std::string_view usage_line =
    "Usage: ca_section_scan [--help] [--version] [--json] [--packet-size=N] [--reorder=N]\n"
    "                       [--stall=SECONDS] [--stop-after=SECONDS] [--] [FILE]...\n";

// The smallest stream that prints something: one packet with the whole embedded section, whose
// output is embedded_section_dump() with no fault.
Bytes embedded_stream()
{
    return stream({stream_cases::starting(stream_cases::embedded())});
}

TEST(ScanCommandLine, ReadsStandardInputWithoutOperandsOrForADash)
{
    // The last case shows that "-" still means standard input after "--", which turns options into
    // file names but leaves the dash alone.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"-"}, {"--", "-"}}) {
        SCOPED_TRACE(testing::Message() << arguments.size() << " arguments");

        const Program_run run = scan(arguments, Piped_input{embedded_stream()});

        // With a single input no "file:" line comes before the dump, unlike the run over several
        // inputs.
        EXPECT_EQ(run.out, embedded_section_dump());
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status, 0);
    }
}

TEST(ScanCommandLine, NamesEachInputOfSeveral)
{
    const Scratch_folder folder;
    const std::string good = folder.file("good.ts", embedded_stream());
    const std::string empty = folder.file("empty.ts", {});
    const std::string text = folder.file("text.ts", Bytes(400, 'a'));
    const std::string missing = (folder.path() / "missing.ts").string();

    const Program_run run = scan({good, empty, missing, text, "-"}, Piped_input{embedded_stream()});

    // Each input that could be opened gets its "file:" line, in operand order, even when no
    // section follows: the empty file and the text have one, the missing file has none.
    EXPECT_EQ(run.out, "file:" + good + "\n" + embedded_section_dump() + "file:" + empty + "\n" +
                           "file:" + text + "\n" + "file:-\n" + embedded_section_dump());
    // 0x61 is the letter 'a'. Sync is reported lost once, at byte 0, not for each of the 400
    // bytes, and the second message comes at the end of the input.
    EXPECT_EQ(run.err, "ca_section_scan: " + missing + ": No such file or directory\n" +
                           "ca_section_scan: " + text +
                           ": byte 0: lost sync: 0x61 where the sync byte 0x47 was due\n" +
                           "ca_section_scan: " + text + ": byte 400: no transport packet in 400 " +
                           "bytes\n");
    // The missing file's 2 outlasts the text's 1 and the clean "-" after it, so the status is the
    // worst and not the last.
    EXPECT_EQ(run.exit_status, 2);
}

TEST(ScanCommandLine, ExitStatusIsTheWorstOfTheInputs)
{
    const Scratch_folder folder;
    const std::string good = folder.file("good.ts", embedded_stream());
    // A lone sync byte after the whole packet is a tail too short for a packet, which is a fault,
    // while the section before it is still good.
    const std::string faulty = folder.file("faulty.ts", embedded_stream() + Bytes{0x47});
    struct Status_case {
        std::vector<std::string> files;
        int exit_status;
    };
    // An empty input counts as success, but 100 bytes without a packet are a fault. The last two
    // cases add a worse input to a better one and expect the worse status.
    for (const Status_case& c : std::vector<Status_case>{
             {{good}, 0},
             {{folder.file("empty.ts", {})}, 0},
             {{"/dev/null"}, 0},
             {{folder.file("bytes.ts", Bytes(100, 0x00))}, 1}, // no packet in them
             {{good, faulty}, 1},
             {{faulty, folder.path().string()}, 2}, // a folder cannot be read
         }) {
        SCOPED_TRACE(c.files.back());

        EXPECT_EQ(scan(c.files).exit_status, c.exit_status);
    }
}

TEST(ScanCommandLine, ReportsAFolderAsUnreadable)
{
    const Scratch_folder folder;

    // A folder fails with the system's own reason, no byte offset and status 2, just as a missing
    // file does.
    const Program_run run = scan({folder.path().string()});

    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ca_section_scan: " + folder.path().string() + ": Is a directory\n");
    EXPECT_EQ(run.exit_status, 2);
}

TEST(ScanCommandLine, HelpGoesToStandardOutput)
{
    // --help decides the run as soon as it is met: the operand before it draws no message, and the
    // unknown option after it is not reported. An unknown option ahead of --help is refused
    // instead, as a later test shows.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"file.ts", "--help"}, {"--help", "--unknown"}}) {
        const Program_run run = scan(arguments);

        // substr gives back what there is when the output is shorter than the usage text, so a
        // short output fails the comparison without throwing.
        EXPECT_EQ(run.out.substr(0, usage_line.size()), usage_line);
        EXPECT_NE(run.out.find("Exit status"), std::string::npos);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status, 0);
    }
}

TEST(ScanCommandLine, VersionGoesToStandardOutput)
{
    const Program_run version = scan({"--version"});
    EXPECT_EQ(version.out, "ca_section_scan " + std::string{project_version} + "\n");
    EXPECT_EQ(version.exit_status, 0);
}

TEST(ScanCommandLine, RefusesAnUnknownOptionAnywhereBeforeTheEndOfOptions)
{
    const Scratch_folder folder;
    const std::string good = folder.file("good.ts", embedded_stream());
    // "-h" is no short form of --help. The good file ahead of "--verbose" shows that the whole
    // command line is checked before any input is scanned, as its dump must not appear.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"-h"}, {good, "--verbose"}, {"-x", "--help"}}) {
        SCOPED_TRACE(arguments.front());

        const Program_run run = scan(arguments);

        // The refused option is the first argument, except in the case that begins with the good
        // file, where it is the last.
        const std::string option = arguments.front() == good ? arguments.back() : arguments.front();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "ca_section_scan: unknown option '" + option + "'\n" + std::string{usage_line});
        EXPECT_EQ(run.exit_status, 2);
    }
}

TEST(ScanCommandLine, TakesWhatFollowsTheEndOfOptionsAsFiles)
{
    // After "--" the word is a file name, and the expected message depends on there being no file
    // called "--help" in the working directory.
    const Program_run run = scan({"--", "--help"});

    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ca_section_scan: --help: No such file or directory\n");
    EXPECT_EQ(run.exit_status, 2);
}

TEST(ScanCommandLine, ReportsAStdoutThatCannotBeWritten)
{
    const Scratch_folder folder;
    const std::string good = folder.file("good.ts", embedded_stream());
    // Writes to /dev/full fail with "No space left on device". Both the dump and the help text are
    // tried, since success may not be claimed for either when its text was lost.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{good}, {"--help"}}) {
        SCOPED_TRACE(arguments.front());

        const Program_run run = scan(arguments, std::nullopt, Stdout::dev_full);

        EXPECT_EQ(run.err, "ca_section_scan: write error: No space left on device\n");
        EXPECT_EQ(run.exit_status, 2);
    }
}

// Several megabytes, so that a file is read in more than one block and packets and sections
// straddle the blocks' ends: each repetition a new version of a section over two packets, among
// packets of another PID.
Bytes long_stream(std::size_t repetitions)
{
    Bytes bytes;
    for (std::size_t at = 0; at < repetitions; ++at) {
        // Two packets of the section's PID in each repetition, so the counter moves on by 2. The
        // cut to eight bits does no harm: 256 is a multiple of the 16 values a continuity_counter
        // has.
        const auto counter = static_cast<std::uint8_t>(2 * at);
        // The 180 bytes after the 8-byte header make 30 descriptor steps of 6 bytes. With header
        // and CRC_32 the section has 8 + 180 + 4 = 192 bytes. The version has to change each time,
        // because a repeated section is not printed again.
        const Bytes section =
            ca_section(slice(stream_cases::long_section(), 8, 180),
                       {.version_number = static_cast<std::uint8_t>(at), .section_number = 2});
        // After the 4-byte header and the pointer_field a packet has room for 183 bytes, so the
        // section's last 9 go into the second packet. Five packets make 940 bytes a repetition.
        const Bytes packets = stream({{.PID = 0x0100},
                                      {.PID = 0x0100},
                                      {.PID = 0x0100},
                                      stream_cases::starting(slice(section, 0, 183), counter),
                                      {.continuity_counter = static_cast<std::uint8_t>(counter + 1),
                                       .payload = slice(section, 183)}});
        bytes.insert(bytes.end(), packets.begin(), packets.end());
    }
    return bytes;
}

TEST(ScanLargeFiles, GivesTheSameFromAFileAsThroughAPipe)
{
    const Scratch_folder folder;
    const Bytes bytes = long_stream(7000); // 6.3 MiB
    const std::string file = folder.file("long.ts", bytes);

    const Program_run from_file = scan({file});
    const Program_run from_pipe = scan({}, Piped_input{bytes, 100000, 1});

    EXPECT_EQ(from_file.out, from_pipe.out);
    // Each section prints 7 lines, its six fields and the separator, and 5 for each of its 30
    // descriptor steps: 157 lines, or 1,099,000 in all. This catches sections lost alike in both
    // runs, which the comparison above would miss.
    EXPECT_EQ(std::count(from_file.out.begin(), from_file.out.end(), '\n'), 7000 * (7 + 30 * 5));
    EXPECT_EQ(from_file.err, "");
    EXPECT_EQ(from_pipe.err, "");
    EXPECT_EQ(from_file.exit_status, 0);
}

// ca_section_scan started on `file`, its standard output a pipe that the test reads, its
// standard error a temporary file.
struct Piped_scan {
    // The process to wait for. Whoever starts the scan has to collect it with waitpid.
    pid_t child = 0;
    // The read end of the pipe, to be closed by the caller; -1 until the scan has started.
    int out = -1;
    // A file, so the child cannot be held up writing faults while the test reads just the pipe. It
    // is read after the child has ended.
    Temporary_stream err = make_temporary_stream();
};

Piped_scan start_piped_scan(const std::string& file)
{
    Piped_scan scan;
    std::array<int, 2> out{-1, -1};
    if (pipe(out.data()) != 0) {
        throw std::runtime_error{"cannot make a pipe"};
    }
    // The actions run in the child in the order they are added, before the program starts:
    // standard output becomes the write end, the child's copy of the read end is closed, standard
    // error becomes the temporary file.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_adddup2(&actions, fileno(scan.err.get()), STDERR_FILENO);
    // posix_spawn takes the arguments as pointers to non-const characters, hence the local copies,
    // and a null pointer has to end the list.
    std::string path = ca_section_scan_path;
    std::string operand = file;
    std::array<char*, 3> argv{path.data(), operand.data(), nullptr};
    const int spawned =
        posix_spawn(&scan.child, path.data(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its copy of the write end whether or not the start succeeded. Were it
    // left open, reading the pipe would not come to an end when the child exits.
    close(out[1]);
    // posix_spawn returns the error number itself, 0 for success. On failure there is no child to
    // wait for, so just the read end is left to close.
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error{"cannot start ca_section_scan"};
    }
    scan.out = out[0];
    return scan;
}

// The scan is held up writing to a pipe nobody reads, the file is cut to nothing meanwhile: the
// input then simply ends sooner, as a pipe would, with no read error and no crash.
TEST(ScanLargeFiles, EndsAFileCutShorterWhileItIsRead)
{
    const Scratch_folder folder;
    const std::string file = folder.file("long.ts", long_stream(7000));
    const Piped_scan scan = start_piped_scan(file);

    // The first byte out shows the scan under way; the pipe then holds far less than the file
    // prints, so the scan is still in the file when it is cut.
    std::array<char, 4096> printed{};
    // Blocks until the scan has printed something. The byte taken here is the first letter of a
    // field line, so no line is missing from the count below.
    ASSERT_EQ(read(scan.out, printed.data(), 1), 1);
    ASSERT_EQ(truncate(file.c_str(), 0), 0);
    std::size_t lines = 0;
    // Emptying the pipe lets the held-up scan go on. The loop ends when read gives 0, once the
    // child has exited and no write end is left.
    for (ssize_t got = 0; (got = read(scan.out, printed.data(), printed.size())) > 0;) {
        lines += static_cast<std::size_t>(std::count(printed.begin(), printed.begin() + got, '\n'));
    }
    close(scan.out);
    int status = 0;
    // Waiting has to come after the pipe is drained: a child blocked on a full pipe would not
    // exit, and both sides would wait for each other.
    ASSERT_EQ(waitpid(scan.child, &status, 0), scan.child);

    // A program reading through a memory mapping would be ended by SIGBUS when it touched the
    // pages cut away.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // Fewer lines than the uncut file prints, which proves that the cut took effect during the
    // scan.
    EXPECT_LT(lines, std::size_t{7000} * (7 + 30 * 5));
    // What was read ends where the reading stopped: a cut packet or section at most.
    const std::string err = text_of(scan.err.get());
    EXPECT_EQ(err.find(": the file"), std::string::npos);
    // 0 if the reading stopped at a clean boundary, 1 if it left a partial packet or section. 2
    // would mean that the cut was taken for a read error.
    EXPECT_LE(WEXITSTATUS(status), 1);
}

TEST(ScanCommandLine, RefusesAPacketSizeOtherThanTheFour)
{
    struct Refusal {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The value may follow "=" or be the next argument, and its case matters. A good value earlier
    // on the line does not excuse a bad one later, and an option at the very end has no value to
    // take.
    for (const Refusal& c : std::vector<Refusal>{
             {{"--packet-size=7"}, "invalid packet size '7' (188, 192, 204 or auto)"},
             {{"--packet-size="}, "invalid packet size '' (188, 192, 204 or auto)"},
             {{"--packet-size", "AUTO"}, "invalid packet size 'AUTO' (188, 192, 204 or auto)"},
             {{"--packet-size=188", "--packet-size=189"},
              "invalid packet size '189' (188, 192, 204 or auto)"},
             {{"--packet-size"}, "option '--packet-size' needs a value"},
             {{"-", "--packet-size"}, "option '--packet-size' needs a value"},
         }) {
        SCOPED_TRACE(c.arguments.back());

        // The input holds a printable section, so a setting accepted by mistake would show up in
        // the output.
        const Program_run run = scan(c.arguments, Piped_input{embedded_stream()});

        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ca_section_scan: " + c.message + "\n" + std::string{usage_line});
        EXPECT_EQ(run.exit_status, 2);
    }
}

// Each packet of PID 0x0001 in a unit of 204 bytes, its 16 bytes of parity a sync byte and zeros.
Bytes in_204_byte_units(const Bytes& packets)
{
    Bytes units;
    // Takes whole packets of 188 bytes and adds 1 + 15 bytes to each, giving 204. The sync byte
    // comes right where a reader of 188-byte packets expects the next one.
    for (std::size_t at = 0; at < packets.size(); at += 188) {
        units = units + slice(packets, at, 188) + Bytes{0x47} + Bytes(15, 0x00);
    }
    return units;
}

TEST(ScanCommandLine, TakesThePacketSizeGivenLastForEveryInput)
{
    const Scratch_folder folder;
    const Bytes e = stream_cases::embedded();
    // Four units with counters 0 to 3 and the same section in each: the unchanged repeats print
    // nothing, so one dump is expected.
    const std::string units = folder.file(
        "units.ts",
        in_204_byte_units(stream({stream_cases::starting(e, 0), stream_cases::starting(e, 1),
                                  stream_cases::starting(e, 2), stream_cases::starting(e, 3)})));
    // The size is found without an option, given in both spellings, given after the file it
    // applies to, and given twice, where the last one wins, "auto" included.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {units},
             {"--packet-size=204", units},
             {units, "--packet-size", "204"},
             {"--packet-size=188", units, "--packet-size=204"},
             {"--packet-size=188", "--packet-size=auto", units},
         }) {
        SCOPED_TRACE(arguments.front());

        const Program_run run = scan(arguments);

        EXPECT_EQ(run.out, embedded_section_dump());
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_status, 0);
    }
    // In 188-byte packets, the parity's sync byte starts a packet of PID 0x0000, and the next
    // boundary falls inside the next unit's packet.
    const Program_run as_188 = scan({"--packet-size=188", units});
    EXPECT_EQ(as_188.out, embedded_section_dump());
    // Just the first line is compared; what is reported while sync is sought again is left open.
    EXPECT_EQ(as_188.err.substr(0, as_188.err.find('\n') + 1),
              "ca_section_scan: " + units +
                  ": byte 376: lost sync: 0xff where the sync byte 0x47 was due\n");
    EXPECT_EQ(as_188.exit_status, 1);
}

TEST(ScanOutput, KeepsTheOrderOfSectionsAndFaultsInOneStream)
{
    const Bytes packets = stream({stream_cases::starting(stream_cases::embedded()),
                                  {.continuity_counter = 1, .transport_error_indicator = true},
                                  stream_cases::starting(stream_cases::private_data_section())});

    // Both outputs go into one stream, collected in `err`. The dump has to be written out before
    // the fault that follows it, or the order would be lost in a buffer.
    const Program_run run = scan({}, Piped_input{packets}, Stdout::with_stderr);

    // The third packet has counter 0 like the first, yet no continuity fault is expected after the
    // dropped packet.
    EXPECT_EQ(run.err, embedded_section_dump() +
                           "ca_section_scan: -: byte 188: transport_error_indicator 1 on PID "
                           "0x0001, packet dropped\n" +
                           stream_cases::private_data_section_dump());
}

// Every three zero bytes from the pointer_field on are a section of table_id 0x00 and
// section_length 0: 61 in one packet, each a fault.
TEST(ScanOutput, ReportsEachSectionOfAnAllZeroPacket)
{
    // The start indicator in the header makes the first payload byte a pointer_field. The 183
    // bytes after it hold 183 / 3 = 61 sections.
    Bytes packet = stream({{.payload_unit_start_indicator = true}});
    std::fill(packet.begin() + 4, packet.end(), 0x00);

    const Program_run run = scan({}, Piped_input{packet});

    std::string expected;
    for (int section = 0; section < 61; ++section) {
        // The offset is that of the packet, not of the section inside it, so all 61 lines say byte
        // 0.
        expected += "ca_section_scan: -: byte 0: table_id 0x00 is not 0x01, section dropped\n";
    }
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.exit_status, 1);
}

TEST(ScanOutput, TakesAClosedStdoutWithNothingToPrintForNoError)
{
    struct Closed_case {
        Bytes stream;
        int exit_status;
        std::string err;
    };
    // A closed output matters once something has to be written to it. The empty input and the ten
    // stray bytes print no section and keep their own statuses, 0 and 1, while the dump fails and
    // gives 2.
    for (const Closed_case& c : std::vector<Closed_case>{
             {{}, 0, ""},
             {Bytes(10, 0x47), 1,
              "ca_section_scan: -: byte 0: 10 bytes after the last whole packet\n"
              "ca_section_scan: -: byte 10: no transport packet in 10 bytes\n"},
             {embedded_stream(), 2, "ca_section_scan: write error: Bad file descriptor\n"},
         }) {
        SCOPED_TRACE(c.stream.size());

        const Program_run run = scan({}, Piped_input{c.stream}, Stdout::closed);

        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exit_status, c.exit_status);
    }
}

// With SIGPIPE ignored, the first failed write ends the scan, which reads no further.
TEST(ScanOutput, StopsAtTheFirstFailedWrite)
{
    const Bytes bytes = long_stream(40000); // 36 MiB, every section new

    // "-" is given twice to show that the second input is not started after the failure: there is
    // one message, not two.
    const Program_run run = scan({"-", "-"}, Piped_input{bytes, 65536, 1}, Stdout::broken_pipe);

    EXPECT_EQ(run.err, "ca_section_scan: write error: Broken pipe\n");
    EXPECT_EQ(run.exit_status, 2);
    // The limit is a tenth, about 3.8 million bytes, and not zero, because some input is read
    // before the first write fails and more may wait in the pipe.
    EXPECT_LT(run.input_taken, bytes.size() / 10);
}

// The lines of `text` that start with `start`.
std::size_t lines_starting(const std::string& text, const std::string& start)
{
    // `text` has to be empty or end with a newline: the step past the last newline is what brings
    // `at` to text.size() and ends the loop.
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (text.compare(at, start.size(), start) == 0) {
            ++count;
        }
    }
    return count;
}

TEST_P(ScanProgram, GivesTheSameJsonThroughAPipeAsFromAFile)
{
    const Scratch_folder folder;
    const std::string file = folder.file("stream.ts", GetParam().stream);
    const Program_run from_file = scan({"--json", file});

    for (const std::uint32_t seed : {1U, 2U}) {
        SCOPED_TRACE(testing::Message() << "pieces drawn from seed " << seed);

        const Program_run piped = scan({"--json"}, Piped_input{GetParam().stream, 50, seed});

        // The input's name is the one difference allowed between the two runs, so it is replaced
        // before comparing.
        EXPECT_EQ(piped.out, replaced(from_file.out, file, "-"));
        // With --json the faults are objects on standard output and standard error stays empty,
        // though the exit status still tells of them.
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(piped.exit_status, from_file.exit_status);
    }
    EXPECT_EQ(from_file.err, "");
    EXPECT_EQ(from_file.exit_status, GetParam().faults.empty() ? 0 : 1);
    // One object a line: a section for each section printed, a fault for each fault, the end.
    const std::size_t lines =
        static_cast<std::size_t>(std::count(from_file.out.begin(), from_file.out.end(), '\n'));
    // The plain dump has one line starting with "table_id:" for each section, which makes it a
    // count of sections to hold the JSON against.
    EXPECT_EQ(lines_starting(from_file.out, "{\"type\":\"section\","),
              lines_starting(GetParam().out, "table_id:"));
    EXPECT_EQ(lines_starting(from_file.out, "{\"type\":\"fault\","), GetParam().faults.size());
    EXPECT_EQ(lines_starting(from_file.out, "{\"type\":"), lines);
    // The end object counts the bytes, the section objects and the fault objects.
    const std::string end = from_file.out.substr(from_file.out.rfind('{'));
    EXPECT_TRUE(end.starts_with("{\"type\":\"end\",\"file\":\"" + file +
                                "\",\"packet_size\":188,\"bytes\":" +
                                std::to_string(GetParam().stream.size()) + ",\"packets\":"))
        << end;
    EXPECT_TRUE(end.ends_with(
        ",\"sections\":" + std::to_string(lines_starting(from_file.out, "{\"type\":\"section\",")) +
        ",\"faults\":" + std::to_string(GetParam().faults.size()) + ",\"interrupted\":false}\n"))
        << end;
}

// The CRC_32 field that ends `section`.
std::uint32_t crc_32_field(const Bytes& section)
{
    // The field is stored most significant byte first: 0x12 0x34 0x56 0x78 gives 0x12345678. The
    // bytes are widened to 32 unsigned bits before the shift, as a plain uint8_t would become a
    // signed int. `section` needs at least 4 bytes.
    const std::size_t at = section.size() - 4;
    return std::uint32_t{section[at]} << 24U | std::uint32_t{section[at + 1]} << 16U |
           std::uint32_t{section[at + 2]} << 8U | std::uint32_t{section[at + 3]};
}

TEST(ScanJson, PrintsSectionsFaultsAndTheEnd)
{
    // The second packet's counter jumps from 0 to 2 and ten bytes trail after it, so the faults
    // fall at 188 and 376, with 386 bytes in all.
    const Bytes packets = stream({stream_cases::starting(stream_cases::private_data_section()),
                                  {.continuity_counter = 2, .payload = Bytes(10, 0x00)}}) +
                          Bytes(10, 0x00);

    const Program_run run = scan({"--json"}, Piped_input{packets});

    // section_length 30 is 5 header bytes, descriptors of 9 + 6 + 4 + 2 bytes and 4 of CRC_32. The
    // third descriptor has tag 9 but is too short for CA_system_ID and CA_PID, so it is printed as
    // raw bytes, like the one with another tag. A short tail belongs to no packet, hence the null
    // PID.
    EXPECT_EQ(run.out,
              "{\"type\":\"section\",\"file\":\"-\",\"offset\":0,\"PID\":1,\"table_id\":1,"
              "\"section_syntax_indicator\":1,\"section_length\":30,\"section_number\":3,"
              "\"version_number\":5,\"current_next_indicator\":1,\"last_section_number\":3,"
              "\"CRC_32\":" +
                  std::to_string(crc_32_field(stream_cases::private_data_section())) +
                  ",\"descriptors\":["
                  "{\"descriptor_tag\":9,\"descriptor_length\":7,\"CA_system_ID\":2816,"
                  "\"CA_PID\":256,\"private_data\":\"aabbcc\"},"
                  "{\"descriptor_tag\":9,\"descriptor_length\":4,\"CA_system_ID\":18946,"
                  "\"CA_PID\":1280,\"private_data\":\"\"},"
                  "{\"descriptor_tag\":9,\"descriptor_length\":2,\"descriptor_bytes\":\"1234\"},"
                  "{\"descriptor_tag\":82,\"descriptor_length\":0,\"descriptor_bytes\":\"\"}]}\n"
                  "{\"type\":\"fault\",\"file\":\"-\",\"offset\":188,\"fault\":"
                  "\"continuity_counter\",\"PID\":1,\"reason\":\"continuity_counter 2 after 0 on "
                  "PID 0x0001\"}\n"
                  "{\"type\":\"fault\",\"file\":\"-\",\"offset\":376,\"fault\":\"short_tail\","
                  "\"PID\":null,\"reason\":\"10 bytes after the last whole packet\"}\n"
                  "{\"type\":\"end\",\"file\":\"-\",\"packet_size\":188,\"bytes\":386,"
                  "\"packets\":2,\"sections\":1,\"faults\":2,\"interrupted\":false}\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 1);
}

TEST(ScanJson, EscapesFileNamesAndSaysTroubleOnBothOutputs)
{
    const Scratch_folder folder;
    // The name holds a quote, a backslash, a newline and a byte that is not UTF-8. The literal is
    // split because the 'e' would otherwise be read as another digit of \xFF.
    const std::string odd = folder.file("a\"b\\c\nd\xFF"
                                        "e.ts",
                                        {});
    const std::string missing = (folder.path() / "missing.ts").string();
    const std::string folder_path = folder.path().string();

    const Program_run run = scan({"--json", odd, missing});

    // The byte 0xFF comes out as U+FFFD, the bytes EF BF BD, to keep the line valid UTF-8. The
    // missing file gets an error object in place of an end object, and the same trouble is told on
    // standard error.
    EXPECT_EQ(run.out, "{\"type\":\"end\",\"file\":\"" + folder_path +
                           "/a\\\"b\\\\c\\nd\xEF\xBF\xBD"
                           "e.ts\",\"packet_size\":188,\"bytes\":0,"
                           "\"packets\":0,\"sections\":0,\"faults\":0,\"interrupted\":false}\n"
                           "{\"type\":\"error\",\"file\":\"" +
                           missing + "\",\"reason\":\"No such file or directory\"}\n");
    EXPECT_EQ(run.err, "ca_section_scan: " + missing + ": No such file or directory\n");
    EXPECT_EQ(run.exit_status, 2);
}

} // namespace
