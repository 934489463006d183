// Writes the example streams into the folder given, examples/ of the sources being where they
// are kept, or with --comparison the streams that tests/compare_with_tshark.sh compares:
// write_example_streams [--comparison] FOLDER
#include "comparison_streams.hpp"
#include "example_streams.hpp"

#include <cstdio>
#include <memory>
#include <span>
#include <string>

int main(int argc, char** argv)
{
    const std::span<char*> arguments{argv, static_cast<std::size_t>(argc)};
    const bool comparison = arguments.size() == 3 && std::string{arguments[1]} == "--comparison";
    if (arguments.size() != 2 && !comparison) {
        std::fputs("usage: write_example_streams [--comparison] FOLDER\n", stderr);
        return 2;
    }
    const std::string folder = arguments.back();
    for (const example_streams::Example& example :
         comparison ? comparison_streams::all() : example_streams::all()) {
        const std::string path = folder + "/" + example.file;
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
