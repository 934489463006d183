// ca_stream_map run as a child process.
#include "ca_stream_map_path.hpp"
#include "child_process.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MapCommandLine, VersionGoesToStandardOutput)
{
    const Program_run version = run_program(ca_stream_map_path, {"--version"});
    EXPECT_EQ(version.out, "ca_stream_map " + std::string{project_version} + "\n");
    EXPECT_EQ(version.exit_status, 0);
}

} // namespace
