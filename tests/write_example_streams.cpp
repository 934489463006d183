// Writes the example streams into the folder given, examples/ of the sources being where they
// are kept: write_example_streams FOLDER
#include "example_streams.hpp"

#include <cstdio>
#include <memory>
#include <span>
#include <string>

int main(int argc, char** argv)
{
    const std::span<char*> arguments{argv, static_cast<std::size_t>(argc)};
    if (arguments.size() != 2) {
        std::fputs("usage: write_example_streams FOLDER\n", stderr);
        return 2;
    }
    for (const example_streams::Example& example : example_streams::all()) {
        const std::string path = std::string{arguments[1]} + "/" + example.file;
        std::unique_ptr<std::FILE, decltype(&std::fclose)> file{std::fopen(path.c_str(), "wb"),
                                                                &std::fclose};
        if (!file ||
            std::fwrite(example.bytes.data(), 1, example.bytes.size(), file.get()) !=
                example.bytes.size() ||
            std::fclose(file.release()) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
