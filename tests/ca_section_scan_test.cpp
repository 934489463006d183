// ca_section_scan run as a child process: each stream of the table as a file and through a pipe
// written in small random pieces, and the command line: operands, options and failures.
#include "ca_section_scan_path.hpp"
#include "child_process.hpp"
#include "embedded_section.hpp"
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

void PrintTo(const Stream_case& c, std::ostream* out)
{
    *out << c.name;
}

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with everything in it at the end.
class Scratch_folder {
  public:
    Scratch_folder()
    {
        std::string pattern = (fs::temp_directory_path() / "ca_section_scan_test.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error{"cannot make a scratch folder"};
        }
        path_ = pattern;
    }
    Scratch_folder(const Scratch_folder&) = delete;
    Scratch_folder& operator=(const Scratch_folder&) = delete;
    Scratch_folder(Scratch_folder&&) = delete;
    Scratch_folder& operator=(Scratch_folder&&) = delete;
    ~Scratch_folder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    // Writes `bytes` to a file of this folder and gives its path.
    [[nodiscard]] std::string file(const std::string& name, const Bytes& bytes) const
    {
        const fs::path path = path_ / name;
        const std::unique_ptr<std::FILE, decltype(&std::fclose)> out{std::fopen(path.c_str(), "wb"),
                                                                     &std::fclose};
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) {
            throw std::runtime_error{"cannot write " + path.string()};
        }
        return path.string();
    }

    [[nodiscard]] const fs::path& path() const
    {
        return path_;
    }

  private:
    fs::path path_;
};

Program_run scan(const std::vector<std::string>& arguments,
                 const std::optional<Piped_input>& input = std::nullopt,
                 Stdout stdout_goes_to = Stdout::captured)
{
    return run_program(ca_section_scan_path, arguments, stdout_goes_to, input);
}

std::string fault_lines(const std::string& name, const std::vector<std::string>& faults)
{
    std::string lines;
    for (const std::string& fault : faults) {
        lines.append("ca_section_scan: ").append(name).append(": ").append(fault).append("\n");
    }
    return lines;
}

class ScanProgram : public testing::TestWithParam<Stream_case> {};

TEST_P(ScanProgram, PrintsAndReportsTheStreamOfAFile)
{
    const Scratch_folder folder;
    const std::string file = folder.file("stream.ts", GetParam().stream);

    const Program_run run = scan({file});

    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, fault_lines(file, GetParam().faults));
    EXPECT_EQ(run.exit_status, GetParam().faults.empty() ? 0 : 1);
}

TEST_P(ScanProgram, GivesTheSameThroughAPipeWrittenInPieces)
{
    for (const std::uint32_t seed : {1U, 2U, 3U}) {
        SCOPED_TRACE(testing::Message() << "pieces drawn from seed " << seed);

        const Program_run run = scan({}, Piped_input{GetParam().stream, 50, seed});

        EXPECT_EQ(run.out, GetParam().out);
        EXPECT_EQ(run.err, fault_lines("-", GetParam().faults));
        EXPECT_EQ(run.exit_status, GetParam().faults.empty() ? 0 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanProgram, testing::ValuesIn(stream_cases::all()),
                         [](const auto& case_info) { return std::string{case_info.param.name}; });

constexpr std::string_view usage_line =
    "Usage: ca_section_scan [--help] [--version] [--] [FILE]...\n";

Bytes embedded_stream()
{
    return stream({stream_cases::starting(stream_cases::embedded())});
}

TEST(ScanCommandLine, ReadsStandardInputWithoutOperandsOrForADash)
{
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"-"}, {"--", "-"}}) {
        SCOPED_TRACE(testing::Message() << arguments.size() << " arguments");

        const Program_run run = scan(arguments, Piped_input{embedded_stream()});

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

    EXPECT_EQ(run.out, "file:" + good + "\n" + embedded_section_dump() + "file:" + empty + "\n" +
                           "file:" + text + "\n" + "file:-\n" + embedded_section_dump());
    EXPECT_EQ(run.err, "ca_section_scan: " + missing + ": No such file or directory\n" +
                           "ca_section_scan: " + text +
                           ": byte 0: lost sync: 0x61 where the sync byte 0x47 was due\n");
    EXPECT_EQ(run.exit_status, 2);
}

TEST(ScanCommandLine, ExitStatusIsTheWorstOfTheInputs)
{
    const Scratch_folder folder;
    const std::string good = folder.file("good.ts", embedded_stream());
    const std::string faulty = folder.file("faulty.ts", embedded_stream() + Bytes{0x47});
    struct Status_case {
        std::vector<std::string> files;
        int exit_status;
    };
    for (const Status_case& c : std::vector<Status_case>{
             {{good}, 0},
             {{folder.file("empty.ts", {})}, 0},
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

    const Program_run run = scan({folder.path().string()});

    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ca_section_scan: " + folder.path().string() + ": Is a directory\n");
    EXPECT_EQ(run.exit_status, 2);
}

TEST(ScanCommandLine, HelpGoesToStandardOutput)
{
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"file.ts", "--help"}, {"--help", "--unknown"}}) {
        const Program_run run = scan(arguments);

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
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"-h"}, {good, "--verbose"}, {"-x", "--help"}}) {
        SCOPED_TRACE(arguments.front());

        const Program_run run = scan(arguments);

        const std::string option = arguments.front() == good ? arguments.back() : arguments.front();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "ca_section_scan: unknown option '" + option + "'\n" + std::string{usage_line});
        EXPECT_EQ(run.exit_status, 2);
    }
}

TEST(ScanCommandLine, TakesWhatFollowsTheEndOfOptionsAsFiles)
{
    const Program_run run = scan({"--", "--help"});

    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ca_section_scan: --help: No such file or directory\n");
    EXPECT_EQ(run.exit_status, 2);
}

TEST(ScanCommandLine, ReportsAStdoutThatCannotBeWritten)
{
    const Scratch_folder folder;
    const std::string good = folder.file("good.ts", embedded_stream());
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{good}, {"--help"}}) {
        SCOPED_TRACE(arguments.front());

        const Program_run run = scan(arguments, std::nullopt, Stdout::dev_full);

        EXPECT_EQ(run.err, "ca_section_scan: write error: No space left on device\n");
        EXPECT_EQ(run.exit_status, 2);
    }
}

// Several megabytes, so that a file is scanned in more than one mapped window and packets and
// sections straddle the windows' ends: each repetition a new version of a section over two
// packets, among packets of another PID.
Bytes long_stream(std::size_t repetitions)
{
    Bytes bytes;
    for (std::size_t at = 0; at < repetitions; ++at) {
        const auto counter = static_cast<std::uint8_t>(2 * at);
        const Bytes section =
            ca_section(slice(stream_cases::long_section(), 8, 180),
                       {.version_number = static_cast<std::uint8_t>(at), .section_number = 2});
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
    EXPECT_EQ(std::count(from_file.out.begin(), from_file.out.end(), '\n'), 7000 * (7 + 30 * 5));
    EXPECT_EQ(from_file.err, "");
    EXPECT_EQ(from_pipe.err, "");
    EXPECT_EQ(from_file.exit_status, 0);
}

// ca_section_scan started on `file`, its standard output a pipe that the test reads, its
// standard error a temporary file.
struct Piped_scan {
    pid_t child = 0;
    int out = -1;
    Temporary_stream err = make_temporary_stream();
};

Piped_scan start_piped_scan(const std::string& file)
{
    Piped_scan scan;
    std::array<int, 2> out{-1, -1};
    if (pipe(out.data()) != 0) {
        throw std::runtime_error{"cannot make a pipe"};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_adddup2(&actions, fileno(scan.err.get()), STDERR_FILENO);
    std::string path = ca_section_scan_path;
    std::string operand = file;
    std::array<char*, 3> argv{path.data(), operand.data(), nullptr};
    const int spawned =
        posix_spawn(&scan.child, path.data(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error{"cannot start ca_section_scan"};
    }
    scan.out = out[0];
    return scan;
}

// The scan is held up writing to a pipe nobody reads, the file is cut to nothing meanwhile, and
// the scan must end that input with a read error rather than crash or print what is not there.
TEST(ScanLargeFiles, ReportsAFileCutShorterWhileItIsRead)
{
    const Scratch_folder folder;
    const std::string file = folder.file("long.ts", long_stream(7000));
    const Piped_scan scan = start_piped_scan(file);

    // The first byte out shows the scan under way; the pipe then holds far less than the first
    // window prints, so the scan is still in that window when the file is cut.
    std::array<char, 4096> printed{};
    ASSERT_EQ(read(scan.out, printed.data(), 1), 1);
    ASSERT_EQ(truncate(file.c_str(), 0), 0);
    while (read(scan.out, printed.data(), printed.size()) > 0) {
    }
    close(scan.out);
    int status = 0;
    ASSERT_EQ(waitpid(scan.child, &status, 0), scan.child);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(text_of(scan.err.get()),
              "ca_section_scan: " + file + ": the file got shorter while it was read\n");
}

} // namespace
