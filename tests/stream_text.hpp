// Temporary streams for tests: what a decoder or a child process wrote, read back as text.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

using Temporary_stream = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

inline Temporary_stream make_temporary_stream()
{
    Temporary_stream stream{std::tmpfile(), &std::fclose};
    if (!stream) {
        throw std::runtime_error{"cannot create a temporary file"};
    }
    return stream;
}

inline std::string text_of(std::FILE* stream)
{
    std::rewind(stream);
    std::string text;
    std::array<char, 4096> chunk{};
    for (std::size_t got = 0; (got = std::fread(chunk.data(), 1, chunk.size(), stream)) > 0;) {
        text.append(chunk.data(), got);
    }
    return text;
}

// What `write` prints to the stream it is handed.
template <typename Writer>
std::string output_of(Writer write)
{
    const Temporary_stream stream = make_temporary_stream();
    write(stream.get());
    return text_of(stream.get());
}

// `text` with every `what` in it replaced by `with`.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): named at each call, as std::replace's
inline std::string replaced(const std::string& text, const std::string& what,
                            const std::string& with)
{
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = 0; (at = text.find(what, from)) != std::string::npos;
         from = at + what.size()) {
        result.append(text, from, at - from).append(with);
    }
    return result.append(text, from);
}
