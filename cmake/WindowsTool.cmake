# onefile.exe: the same packer, cross-built for Windows x86-64 from the same
# sources, with the launcher images of this build inside it. CLI11 and
# nlohmann-json are header-only, and so is xxHash as the packer uses it:
# their Debian headers are used as they are,
# through a directory that holds only them (the rest of /usr/include is the
# host's C library).
set(ONEFILE_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${ONEFILE_HEADER_ONLY_DIR})
foreach(library CLI nlohmann)
    file(CREATE_LINK /usr/include/${library} ${ONEFILE_HEADER_ONLY_DIR}/${library} SYMBOLIC)
endforeach()
file(CREATE_LINK /usr/include/xxhash.h ${ONEFILE_HEADER_ONLY_DIR}/xxhash.h SYMBOLIC)

set(ONEFILE_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
set(ONEFILE_MANIFEST ${CMAKE_SOURCE_DIR}/launcher/launcher.manifest)
configure_file(packer/image/launcher_images.S.in ${CMAKE_BINARY_DIR}/generated/launcher_images.S @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/launcher_images.S PROPERTIES
    OBJECT_DEPENDS "${ONEFILE_IMAGE_DIR}/launcher-gui.exe;${ONEFILE_IMAGE_DIR}/launcher-console.exe;${ONEFILE_MANIFEST}")

include(cmake/PackerSources.cmake)
add_executable(onefile_tool ${CMAKE_BINARY_DIR}/generated/launcher_images.S ${ONEFILE_PACKER_SOURCES}
    ${ONEFILE_TOOL_SOURCES})
add_dependencies(onefile_tool launcher_gui_image launcher_console_image)
target_include_directories(onefile_tool PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_include_directories(onefile_tool SYSTEM PRIVATE ${ONEFILE_HEADER_ONLY_DIR})
target_compile_options(onefile_tool PRIVATE ${ONEFILE_WARNINGS})
target_compile_definitions(onefile_tool PRIVATE ONEFILE_TOOL_VERSION="${ONEFILE_TOOL_VERSION}"
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
target_link_options(onefile_tool PRIVATE -municode -static -s -Wl,--no-insert-timestamp -Wl,--build-id=none)
# zstd with its own threads: the frame is the Linux tool's only when both
# compress with workers.
add_library(zstd_multithreaded STATIC IMPORTED)
set_target_properties(zstd_multithreaded PROPERTIES
    IMPORTED_LOCATION ${ONEFILE_ZSTD_DIR}/mt/windows/libzstd.a
    INTERFACE_INCLUDE_DIRECTORIES ${ONEFILE_ZSTD_DIR}/include)
target_link_libraries(onefile_tool PRIVATE zstd_multithreaded zlib_static)
set_target_properties(onefile_tool PROPERTIES OUTPUT_NAME onefile SUFFIX .exe
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
