#!/usr/bin/env bash
# The install gives exactly the files listed below, and what it gives works: the installed programs
# run, and programs outside the project build against the package through find_package and
# pkg-config, static and shared (with the rpath the docs give), and print what they should.
set -euo pipefail
# shellcheck source=.ci/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

step "install, and consumers through find_package and pkg-config"
need_installed
need_expected_dump
(cd "$prefix" && find . -type f | sort) >"$scratch/installed"
# Every installed file by name, each public header and each under detail/ included: a new header
# is added here, so that an install that loses or gains a file does not go unseen.
cat >"$scratch/expected_installed" <<'LIST'
./bin/ca_monitor
./bin/ca_section_dump
./bin/ca_section_scan
./bin/ca_stream_map
./include/conditional_access/big_endian.hpp
./include/conditional_access/ca_descriptor.hpp
./include/conditional_access/ca_section.hpp
./include/conditional_access/ca_section_scanner.hpp
./include/conditional_access/ca_system_names.hpp
./include/conditional_access/check_ca_section.hpp
./include/conditional_access/check_section.hpp
./include/conditional_access/check_stream_map.hpp
./include/conditional_access/crc_32.hpp
./include/conditional_access/datagram_reader.hpp
./include/conditional_access/descriptor.hpp
./include/conditional_access/detail/packet_framing.hpp
./include/conditional_access/detail/section_gathering.hpp
./include/conditional_access/detail/section_scanning.hpp
./include/conditional_access/detail/stream_mapping.hpp
./include/conditional_access/dvb_text.hpp
./include/conditional_access/ecm_renewal.hpp
./include/conditional_access/fault.hpp
./include/conditional_access/fault_summary.hpp
./include/conditional_access/input_end.hpp
./include/conditional_access/json.hpp
./include/conditional_access/json_lines.hpp
./include/conditional_access/map_tables.hpp
./include/conditional_access/packet_format.hpp
./include/conditional_access/packet_framer.hpp
./include/conditional_access/pes_packet.hpp
./include/conditional_access/print_stream_map.hpp
./include/conditional_access/printed_sections.hpp
./include/conditional_access/program_association_section.hpp
./include/conditional_access/program_map_section.hpp
./include/conditional_access/psi_section.hpp
./include/conditional_access/section_gatherer.hpp
./include/conditional_access/service_description_section.hpp
./include/conditional_access/stream_census.hpp
./include/conditional_access/stream_clock.hpp
./include/conditional_access/stream_kind.hpp
./include/conditional_access/stream_map.hpp
./include/conditional_access/stream_mapper.hpp
./include/conditional_access/tables_in_force.hpp
./include/conditional_access/time_base.hpp
./include/conditional_access/transport_packet.hpp
./include/conditional_access/watched_conditions.hpp
./lib/cmake/conditional_access/conditional_access-config-version.cmake
./lib/cmake/conditional_access/conditional_access-config.cmake
./lib/cmake/conditional_access/conditional_access-targets-release.cmake
./lib/cmake/conditional_access/conditional_access-targets.cmake
./lib/libconditional_access.a
./lib/pkgconfig/conditional_access.pc
./share/man/man1/ca_monitor.1
./share/man/man1/ca_section_dump.1
./share/man/man1/ca_section_scan.1
./share/man/man1/ca_stream_map.1
LIST
diff "$scratch/expected_installed" "$scratch/installed" ||
    fail "the install gives other files (-: listed only, +: installed only); a new header, under" \
        "detail/ too, goes into the list of .ci/steps/13-install.sh"
"$prefix/bin/ca_section_dump" | cmp - "$expected_dump" || fail "the installed program's dump differs"
for program in ca_section_scan ca_stream_map ca_monitor; do
    "$prefix/bin/$program" --version | grep -qx "$program [0-9.]*" ||
        fail "the installed $program does not give its version"
done

cmake -S tests/consumers/find_package -B "$scratch/find_package" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$scratch/find_package"
"$scratch/find_package/ca_pids" | cmp - <(expected_pids) ||
    fail "the find_package consumer printed something else"

# shellcheck disable=SC2046 # pkg-config prints several flags, to be split
g++ -std=c++20 -o "$scratch/pkg_config_ca_pids" tests/consumers/ca_pids.cpp \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs conditional_access)
"$scratch/pkg_config_ca_pids" | cmp - <(expected_pids) ||
    fail "the pkg-config consumer printed something else"
echo "both consumers print the CA_PIDs"

# The shared preset's build installed, and a program built against it through pkg-config with an
# rpath of pkg-config's libdir, as the docs give it, finds the library there. ca_pids inlines
# all it calls, so --no-as-needed keeps the library among those the program needs.
preset shared
shared_prefix=$scratch/shared_prefix
cmake --install "$tree/build-shared" --prefix "$shared_prefix" >/dev/null
shared_pkg_config() {
    PKG_CONFIG_PATH="$shared_prefix/lib/pkgconfig" pkg-config "$@" conditional_access
}
# shellcheck disable=SC2046 # pkg-config prints several flags, to be split
g++ -std=c++20 -o "$scratch/pkg_config_shared_ca_pids" tests/consumers/ca_pids.cpp \
    -Wl,--no-as-needed $(shared_pkg_config --cflags --libs) \
    -Wl,-rpath,"$(shared_pkg_config --variable=libdir)"
"$scratch/pkg_config_shared_ca_pids" | cmp - <(expected_pids) ||
    fail "the pkg-config consumer of the shared library printed something else"
loaded=$(ldd "$scratch/pkg_config_shared_ca_pids" |
    sed -n 's/^[[:space:]]*libconditional_access\.so\.1 => \(.*\) (0x[0-9a-f]*)$/\1/p')
[[ -n "$loaded" && "$loaded" -ef "$shared_prefix/lib/libconditional_access.so.1" ]] ||
    fail "the pkg-config consumer of the shared library does not load it from $shared_prefix/lib"
"$shared_prefix/bin/ca_section_dump" | cmp - "$expected_dump" ||
    fail "the installed program on the shared library prints another dump"
echo "the pkg-config consumer and the installed program run on the installed shared library"
