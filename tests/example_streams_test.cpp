// The committed example streams are what their builders make, byte for byte.
#include "example_streams.hpp"
#include "source_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(ExampleStreams, AreWhatTheirBuildersMake)
{
    for (const example_streams::Example& example : example_streams::all()) {
        SCOPED_TRACE(example.file);
        std::ifstream file{std::string{source_folder} + "/examples/" + example.file,
                           std::ios::binary};
        ASSERT_TRUE(file.is_open());

        const Bytes committed{std::istreambuf_iterator<char>{file},
                              std::istreambuf_iterator<char>{}};

        EXPECT_EQ(committed, example.bytes)
            << "write them again with write_example_streams examples";
    }
}

} // namespace
