# Install rules: the programs and their man pages, the library with its headers, a CMake package
# for find_package(conditional_access) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(ca_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/conditional_access)

install(TARGETS ca_section_dump ca_section_scan ca_stream_map RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES app/ca_section_dump.1 app/ca_section_scan.1 app/ca_stream_map.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET ca_monitor)
    install(TARGETS ca_monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES app/ca_monitor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(TARGETS conditional_access EXPORT conditional_access-targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY conditional_access/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT conditional_access-targets
    NAMESPACE conditional_access::
    DESTINATION ${ca_package_dir})
configure_package_config_file(cmake/conditional_access-config.cmake.in
    ${PROJECT_BINARY_DIR}/conditional_access-config.cmake
    INSTALL_DESTINATION ${ca_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/conditional_access-config-version.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/conditional_access-config.cmake
    ${PROJECT_BINARY_DIR}/conditional_access-config-version.cmake
    DESTINATION ${ca_package_dir})

# The prefix is chosen when installing, not now: the .pc file finds it from where it lies.
file(RELATIVE_PATH ca_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ca_pc_to_prefix ${ca_pc_to_prefix})
configure_file(cmake/conditional_access.pc.in ${PROJECT_BINARY_DIR}/conditional_access.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/conditional_access.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
