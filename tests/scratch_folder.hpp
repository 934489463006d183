// A folder of a test's own for the files it hands a program, removed with everything in it at
// the end.
#pragma once

#include "transport_stream.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

class Scratch_folder {
  public:
    Scratch_folder()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "conditional_access_test.XXXXXX").string();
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
        std::filesystem::remove_all(path_, ignored);
    }

    // Writes `bytes` to a file of this folder and gives its path.
    [[nodiscard]] std::string file(const std::string& name, const Bytes& bytes) const
    {
        const std::filesystem::path path = path_ / name;
        const std::unique_ptr<std::FILE, decltype(&std::fclose)> out{std::fopen(path.c_str(), "wb"),
                                                                     &std::fclose};
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) {
            throw std::runtime_error{"cannot write " + path.string()};
        }
        return path.string();
    }

    [[nodiscard]] const std::filesystem::path& path() const
    {
        return path_;
    }

  private:
    std::filesystem::path path_;
};
