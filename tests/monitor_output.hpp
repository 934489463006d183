// What the tests of ca_monitor read in its output: lines, the JSON objects of one channel, and a
// map object set beside ca_stream_map's.
#pragma once

#include "stream_text.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace monitor_output {

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end = 0; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        lines.push_back(text.substr(from, end - from));
    }
    if (from < text.size()) {
        lines.push_back(text.substr(from));
    }
    return lines;
}

// The JSON lines of `type` ("fault", "map", ...) of the channel `channel`, in the order written.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): named at each call
inline std::vector<std::string> objects_of(const std::string& output, const std::string& type,
                                           const std::string& channel)
{
    const std::string start = R"({"type":")" + type + R"(","channel":")" + channel + R"(")";
    std::vector<std::string> found;
    for (const std::string& line : lines_of(output)) {
        if (line.starts_with(start)) {
            found.push_back(line);
        }
    }
    return found;
}

// The members of a fault line from "offset" on, as a map's "faults" array holds them:
// {"offset":..,"fault":..,"PID":..,"reason":..}.
inline std::string fault_members(const std::string& line)
{
    return std::string{"{"}.append(line, line.find(R"("offset":)"));
}

// The fault objects of a map's "faults" array, in its order.
inline std::vector<std::string> faults_of_map(const std::string& map)
{
    const std::string open = R"("faults":[)";
    const std::size_t first = map.find(open) + open.size();
    const std::size_t end = map.find(']', first);
    std::vector<std::string> faults;
    const std::string array = map.substr(first, end - first);
    std::size_t from = 0;
    for (std::size_t at = 0; !array.empty(); from = at + 2) {
        at = array.find("},{", from);
        if (at == std::string::npos) {
            faults.push_back(array.substr(from));
            break;
        }
        faults.push_back(array.substr(from, at + 1 - from));
    }
    return faults;
}

// A map object of the monitor's channel `channel` as ca_stream_map names its input `file`.
inline std::string as_map_of_file(const std::string& map, const std::string& channel,
                                  const std::string& file)
{
    return replaced(map, R"("channel":")" + channel + R"(")", R"("file":")" + file + R"(")");
}

} // namespace monitor_output
