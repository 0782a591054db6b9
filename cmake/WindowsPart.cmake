# The Windows side: the launcher runtime that `onefile link` turns into
# launchers, and the Windows-side tests with their helper programs.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(ONEFILE_ZSTD_DIR "$ENV{HOME}/.cache/onefile/zstd-mingw" CACHE PATH "zstd cross-built by scripts/setup")

add_library(zstd_decoder STATIC IMPORTED)
set_target_properties(zstd_decoder PROPERTIES
    IMPORTED_LOCATION ${ONEFILE_ZSTD_DIR}/launcher/lib/libzstd.a
    INTERFACE_INCLUDE_DIRECTORIES ${ONEFILE_ZSTD_DIR}/include)
add_library(zstd_full STATIC IMPORTED)
set_target_properties(zstd_full PROPERTIES
    IMPORTED_LOCATION ${ONEFILE_ZSTD_DIR}/full/lib/libzstd.a
    INTERFACE_INCLUDE_DIRECTORIES ${ONEFILE_ZSTD_DIR}/include)
# The launcher's zlib keeps its CRC-32 tables out of the image (scripts/setup);
# the tools link Debian's mingw build.
get_filename_component(onefile_cache_dir ${ONEFILE_ZSTD_DIR} DIRECTORY)
set(ONEFILE_ZLIB_DIR "${onefile_cache_dir}/zlib-mingw" CACHE PATH "zlib cross-built by scripts/setup")
add_library(zlib_launcher STATIC IMPORTED)
set_target_properties(zlib_launcher PROPERTIES
    IMPORTED_LOCATION ${ONEFILE_ZLIB_DIR}/lib/libz.a
    INTERFACE_INCLUDE_DIRECTORIES ${ONEFILE_ZLIB_DIR}/include)
find_library(ONEFILE_ZLIB_STATIC NAMES libz.a REQUIRED)
find_path(ONEFILE_ZLIB_INCLUDE zlib.h REQUIRED)
add_library(zlib_static STATIC IMPORTED)
set_target_properties(zlib_static PROPERTIES
    IMPORTED_LOCATION ${ONEFILE_ZLIB_STATIC}
    INTERFACE_INCLUDE_DIRECTORIES ${ONEFILE_ZLIB_INCLUDE})

# Our own code: warnings are errors; the launcher is C-style C++.
set(ONEFILE_WARNINGS -Wall -Wextra -Werror)
# No -fdata-sections: GCC for Windows would then store every zero-filled
# buffer as zeros in the file. msvcrt's own printf, not mingw's, keeps the
# stub small. -Os: the time of a start goes to the decoder and the CRC-32,
# which are built apart, and the stub is smaller for it (bench/README.md,
# change 8). -flto: the images' link optimises the launcher's files as one
# (zstd and zlib stay as built; change 19); the objects keep their plain
# code too, which the Windows-side tests link.
set(ONEFILE_LAUNCHER_FLAGS ${ONEFILE_WARNINGS} -fno-exceptions -fno-rtti -municode
    -D_GLIBCXX_INCLUDE_NEXT_C_HEADERS -D__USE_MINGW_ANSI_STDIO=0
    -ffunction-sections -Os -flto -ffat-lto-objects)

include(cmake/NameFoldTable.cmake)
onefile_generate_name_fold_table(${CMAKE_BINARY_DIR}/generated/paths/name_fold_table.inc)

# The launcher's floors (docs/layout.md), a library each that links only the
# floors below it. Each floor compiles against a view of the tree that holds
# its own folder and the folders below (symbolic links in the build tree),
# so that an include of a floor above it fails to build.
set(floors_dir ${CMAKE_BINARY_DIR}/floors)
set(floors_below "")
foreach(floor base paths payload launcher)
    list(APPEND floors_below ${floor})
    file(MAKE_DIRECTORY ${floors_dir}/${floor})
    foreach(seen IN LISTS floors_below)
        if(NOT IS_SYMLINK ${floors_dir}/${floor}/${seen})
            file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${seen} ${floors_dir}/${floor}/${seen} SYMBOLIC)
        endif()
    endforeach()
endforeach()

add_library(base STATIC
    base/error_report.cpp
    base/error_dialog.cpp
    base/system_library.cpp
)
add_library(paths STATIC
    paths/bounded_string.cpp
    paths/entry_name.cpp
    paths/environment.cpp
    paths/long_path.cpp
    paths/path_spec.cpp
    paths/path_system.cpp
    paths/random_text.cpp
    paths/default_spec.cpp
    paths/start_component.cpp
    paths/version_order.cpp
)
add_library(payload STATIC
    payload/directory_claim.cpp
    payload/directory_creation.cpp
    payload/extraction.cpp
    payload/file_checksum.cpp
    payload/file_system.cpp
    payload/frame_workers.cpp
    payload/indexed_check.cpp
    payload/older_version_record.cpp
    payload/payload_index.cpp
    payload/quick_check.cpp
    payload/record_format.cpp
    payload/record_writer.cpp
    payload/stream_reader.cpp
    payload/target_file.cpp
    payload/write_ring.cpp
)
add_library(launcher STATIC
    launcher/child_process.cpp
    launcher/command_line.cpp
    launcher/console_control.cpp
    launcher/process_calls.cpp
    launcher/progress_window.cpp
    launcher/main_sequence.cpp
    launcher/unpack_lock.cpp
    launcher/unpack_removal.cpp
    launcher/version_removal.cpp
)
target_link_libraries(paths PUBLIC base)
target_link_libraries(payload PUBLIC paths zlib_launcher)
target_link_libraries(launcher PUBLIC payload)
foreach(floor base paths payload launcher)
    target_include_directories(${floor} PUBLIC ${floors_dir}/${floor})
    target_compile_options(${floor} PRIVATE ${ONEFILE_LAUNCHER_FLAGS})
endforeach()
target_compile_definitions(base PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
target_include_directories(paths PRIVATE ${CMAKE_BINARY_DIR}/generated)
# The zstd archive is the consumer's choice: launchers link the decoder-only
# build, the tests the full one (they make frames of their own).
target_include_directories(payload PUBLIC ${ONEFILE_ZSTD_DIR}/include)

# The entry points stay out of the floors so that the tests can link them;
# each lives in an archive of its own that the C runtime's start-up pulls in.
add_library(entry_gui STATIC launcher/entry_gui.cpp)
add_library(entry_console STATIC launcher/entry_console.cpp)
foreach(entry entry_gui entry_console)
    target_include_directories(${entry} PRIVATE ${floors_dir}/launcher)
    target_compile_options(${entry} PRIVATE ${ONEFILE_LAUNCHER_FLAGS})
    target_compile_definitions(${entry} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
endforeach()

# The images take the floors' code from one archive whose members lie in
# this order: the linker takes an archive's members in the order they lie
# in it, pass after pass, and the link-time optimiser lays out the code in
# the order it was handed, so this list, not the floors', decides the
# images' bytes. A source left out of it leaves its symbols undefined in the
# images' link.
set(image_code_order
    launcher/child_process.cpp
    launcher/command_line.cpp
    launcher/console_control.cpp
    launcher/process_calls.cpp
    base/error_report.cpp
    base/error_dialog.cpp
    launcher/progress_window.cpp
    launcher/main_sequence.cpp
    launcher/unpack_lock.cpp
    launcher/unpack_removal.cpp
    launcher/version_removal.cpp
    payload/directory_claim.cpp
    payload/directory_creation.cpp
    payload/extraction.cpp
    payload/file_checksum.cpp
    payload/file_system.cpp
    payload/frame_workers.cpp
    payload/indexed_check.cpp
    payload/older_version_record.cpp
    payload/payload_index.cpp
    payload/quick_check.cpp
    payload/record_format.cpp
    payload/record_writer.cpp
    payload/stream_reader.cpp
    payload/target_file.cpp
    payload/write_ring.cpp
    paths/bounded_string.cpp
    paths/entry_name.cpp
    paths/environment.cpp
    paths/long_path.cpp
    paths/path_spec.cpp
    paths/path_system.cpp
    paths/random_text.cpp
    paths/default_spec.cpp
    paths/start_component.cpp
    paths/version_order.cpp
    base/system_library.cpp
)
set(image_code_objects "")
foreach(source IN LISTS image_code_order)
    string(REGEX MATCH "^[a-z]+" floor ${source})
    string(REPLACE "." "\\." object_pattern "/${source}.obj$")
    list(APPEND image_code_objects "$<FILTER:$<TARGET_OBJECTS:${floor}>,INCLUDE,${object_pattern}>")
endforeach()
add_library(launcher_image_code STATIC ${image_code_objects})

# The prebuilt launcher images that the packer carries inside itself, one
# per subsystem, linked once here with the flags a careful linker sets. The
# packer writes the configuration block, the payload and the resources.
# Each image is linked after a probe link that finds the code nothing
# reaches (cmake/LinkerDiscards.cmake).
include(cmake/LinkerDiscards.cmake)
set(gc_dir ${CMAKE_BINARY_DIR}/generated/gc)
foreach(subsystem gui console)
    set(image launcher_${subsystem}_image)
    set(probe launcher_${subsystem}_gc_probe)
    if(subsystem STREQUAL gui)
        set(entry_symbol wWinMain)
        set(subsystem_flag -mwindows)
    else()
        set(entry_symbol wmain)
        set(subsystem_flag -mconsole)
    endif()
    set(image_link_options ${subsystem_flag} -municode -static -s -flto -flto-partition=one -Os -ffunction-sections
        -Wl,--gc-sections -Wl,--no-insert-timestamp -Wl,--build-id=none
        -Wl,--nxcompat -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--tsaware
        -Wl,-u,${entry_symbol})
    set(collected liblauncher_image_code.a libentry_${subsystem}.a libzstd.a libz.a)
    onefile_gc_probe_script(${gc_dir}/${subsystem}-probe.ld ${gc_dir}/${subsystem}-image.ld "${collected}")
    foreach(target ${image} ${probe})
        add_executable(${target} launcher/launcher_image.cpp)
        target_include_directories(${target} PRIVATE ${floors_dir}/launcher)
        # Outside the link-time optimiser: it would read the stand-in
        # block's and payload's values into the code, which the packer's
        # replace.
        target_compile_options(${target} PRIVATE ${ONEFILE_LAUNCHER_FLAGS} -fno-lto)
        target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
        target_link_libraries(${target} PRIVATE entry_${subsystem} launcher_image_code zstd_decoder zlib_launcher)
    endforeach()
    target_link_options(${probe} PRIVATE ${image_link_options}
        -Wl,-T,${gc_dir}/${subsystem}-probe.ld -Wl,-Map,${gc_dir}/${subsystem}-probe.map)
    set_target_properties(${probe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${gc_dir})
    set_property(TARGET ${probe} APPEND PROPERTY LINK_DEPENDS ${gc_dir}/${subsystem}-probe.ld)
    set(discards ${gc_dir}/${subsystem}-discards.ld)
    string(REPLACE ";" "," archive_names "${collected}")
    add_custom_command(OUTPUT ${discards}
        COMMAND ${CMAKE_COMMAND} -DMAP=${gc_dir}/${subsystem}-probe.map -DOUT=${discards}
            -DARCHIVES=${archive_names} -P ${CMAKE_SOURCE_DIR}/cmake/LinkerDiscards.cmake
        DEPENDS ${probe} ${CMAKE_SOURCE_DIR}/cmake/LinkerDiscards.cmake
        COMMENT "Finding the unreached code of the ${subsystem} launcher" VERBATIM)
    add_custom_target(launcher_${subsystem}_discards DEPENDS ${discards})
    add_dependencies(${image} launcher_${subsystem}_discards)
    target_link_options(${image} PRIVATE ${image_link_options}
        -Wl,-dT,${gc_dir}/${subsystem}-image.ld
        -Wl,-T,${CMAKE_SOURCE_DIR}/launcher/launcher_image.ld -Wl,-T,${discards}
        -Wl,-Map,${gc_dir}/${subsystem}-image.map)
    add_custom_command(TARGET ${image} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DPROBE_MAP=${gc_dir}/${subsystem}-probe.map
            -DIMAGE_MAP=${gc_dir}/${subsystem}-image.map -DIMAGE=$<TARGET_FILE:${image}>
            -P ${CMAKE_SOURCE_DIR}/cmake/LinkerDiscards.cmake VERBATIM)
    set_property(TARGET ${image} APPEND PROPERTY LINK_DEPENDS ${gc_dir}/${subsystem}-image.ld
        ${CMAKE_SOURCE_DIR}/launcher/launcher_image.ld ${discards})
    set_target_properties(${image} PROPERTIES OUTPUT_NAME launcher-${subsystem} SUFFIX .exe
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/images)
endforeach()

include(CTest)
if(BUILD_TESTING)
    add_subdirectory(tests/tools)
    add_subdirectory(tests/windows)
endif()
add_subdirectory(examples/sample_app)
add_subdirectory(bench/experiments)

include(cmake/WindowsTool.cmake)
