// The map's cases, each a stream with the faults it gives and what to check of its map, and the
// checks that every table of them gets (map_case_checks.cpp): the faults and the map from one
// block, and the same map however the input is cut into blocks and in units of 192 and 204 bytes.
// A theme's table gets them all by instantiating the StreamMap suite with its cases:
//     INSTANTIATE_TEST_SUITE_P(Theme, StreamMap, testing::ValuesIn(theme_cases()), case_name);
#pragma once

#include <conditional_access/check_stream_map.hpp>
#include <conditional_access/fault.hpp>
#include <conditional_access/input_end.hpp>
#include <conditional_access/packet_format.hpp>
#include <conditional_access/print_stream_map.hpp>
#include <conditional_access/stream_map.hpp>
#include <conditional_access/stream_mapper.hpp>

#include "fault_lines.hpp"
#include "stream_text.hpp"
#include "transport_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace map_tests {

struct Mapped {
    conditional_access::stream_map map;
    std::vector<std::string> faults; // "byte OFFSET: REASON", those of the reading first
    std::string json;                // the whole JSON object
};

// The map of `stream` handed over in blocks of `block_size` bytes, its faults, those of the
// checks of the whole input after them, and its JSON object. One mapper serves every call, as
// one serves each input of a program.
inline Mapped
map_of(std::span<const std::uint8_t> stream, std::size_t block_size,
       conditional_access::packet_format format = conditional_access::packet_format::automatic,
       conditional_access::input_end end = conditional_access::input_end::complete,
       const conditional_access::watch_limits& limits = {})
{
    namespace ca = conditional_access;
    static const auto mapper = std::make_unique<ca::stream_mapper>();
    ca::start_map(*mapper, format, limits);
    std::vector<ca::fault> faults;
    const auto on_fault = [&faults](const ca::fault& fault) { faults.push_back(fault); };
    for (std::size_t at = 0; at < stream.size(); at += block_size) {
        ca::map_block(*mapper, stream.subspan(at, std::min(block_size, stream.size() - at)),
                      on_fault);
    }
    ca::finish_map(*mapper, on_fault, end);
    Mapped mapped{ca::make_stream_map(*mapper), {}, {}};
    const std::vector<ca::fault> at_the_end = ca::check_stream_map(mapped.map);
    faults.insert(faults.end(), at_the_end.begin(), at_the_end.end());
    for (const ca::fault& fault : faults) {
        mapped.faults.push_back(fault_line(fault, ca::PID_in_reason::always));
    }
    mapped.json = output_of([&](std::FILE* out) {
        ca::print_stream_map_json_start("f.ts", mapped.map, out);
        for (std::size_t at = 0; at < faults.size(); ++at) {
            ca::print_stream_map_json_fault(faults[at], at == 0, out);
        }
        ca::print_stream_map_json_end(out);
    });
    return mapped;
}

// The map's entry for `PID`, or null when the map has none.
inline const conditional_access::mapped_PID* PID_of(const conditional_access::stream_map& map,
                                                    std::uint16_t PID)
{
    const auto at = std::find_if(
        map.PIDs.begin(), map.PIDs.end(),
        [PID](const conditional_access::mapped_PID& mapped) { return mapped.PID == PID; });
    return at == map.PIDs.end() ? nullptr : &*at;
}

// The roles of `PID` in the map, 0 when the map has no entry for it.
inline std::uint16_t roles_of(const conditional_access::stream_map& map, std::uint16_t PID)
{
    const conditional_access::mapped_PID* mapped = PID_of(map, PID);
    return mapped == nullptr ? 0 : mapped->roles;
}

// The bits of the roles listed.
inline std::uint16_t roles(std::initializer_list<conditional_access::PID_role> list)
{
    std::uint16_t bits = 0;
    for (const conditional_access::PID_role role : list) {
        bits |= static_cast<std::uint16_t>(role);
    }
    return bits;
}

// The program_numbers of the map's programs that have a PMT, in order.
inline std::vector<std::uint16_t> programs_with_PMT(const conditional_access::stream_map& map)
{
    std::vector<std::uint16_t> numbers;
    for (const conditional_access::mapped_program& program : map.programs) {
        if (program.PMT) {
            numbers.push_back(program.program_number);
        }
    }
    return numbers;
}

// A stream, the faults its map gives in order, what else to check of the map, and the limits of
// the gaps watched.
struct Map_case {
    const char* name;
    Bytes stream;
    std::vector<std::string> faults;
    std::function<void(const conditional_access::stream_map&)> check =
        [](const conditional_access::stream_map&) {};
    conditional_access::watch_limits limits{};
};

inline void PrintTo(const Map_case& c, std::ostream* out)
{
    *out << c.name;
}

// The name of each case's tests: the case's own.
inline std::string case_name(const testing::TestParamInfo<Map_case>& info)
{
    return info.param.name;
}

// The cases of a theme's groups in one table, in order.
inline std::vector<Map_case> joined(std::initializer_list<std::vector<Map_case>> groups)
{
    std::vector<Map_case> cases;
    for (const std::vector<Map_case>& group : groups) {
        cases.insert(cases.end(), group.begin(), group.end());
    }
    return cases;
}

// The checks of every case, defined once in map_case_checks.cpp.
class StreamMap : public testing::TestWithParam<Map_case> {};

} // namespace map_tests
