# The host side: the `onefile` packer, the cross build of the Windows side,
# and the end-to-end tests that run real launchers under Wine.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Release)
endif()
set(ONEFILE_WARNINGS -Wall -Wextra -Werror)
# The packer reads executables, icons and payloads from anyone: it is built
# hardened, and a second build of the host side (scripts/sanitize) runs the
# suite under the address and undefined-behaviour sanitizers instead, with
# the C++ library's own bounds checks; _FORTIFY_SOURCE stays out of that one,
# where the sanitizers' interceptors do its work.
option(ONEFILE_SANITIZE "build the host side under ASan and UBSan" OFF)
if(ONEFILE_SANITIZE)
    set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined)
    add_compile_options(${sanitizers} -fno-omit-frame-pointer -fstack-protector-strong -D_GLIBCXX_ASSERTIONS)
    add_link_options(${sanitizers})
else()
    add_compile_options(-fstack-protector-strong -D_FORTIFY_SOURCE=3)
endif()
# A finished build's Windows side (its windows/ directory) to test with
# instead of building it again: the sanitizer build takes the launchers and
# Windows programs of the ordinary one, and runs only the host-side tests.
set(ONEFILE_WINDOWS_BUILD "" CACHE PATH "a finished build's windows/ directory to use instead of building one")
set(ONEFILE_ZSTD_DIR "$ENV{HOME}/.cache/onefile/zstd-mingw" CACHE PATH "zstd cross-built by scripts/setup")

include(CTest)
include(cmake/NameFoldTable.cmake)
onefile_generate_name_fold_table(${CMAKE_BINARY_DIR}/generated/paths/name_fold_table.inc)
find_package(ZLIB REQUIRED)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Threads REQUIRED)

# Every Windows program runs under this build's own Wine prefix.
set(ONEFILE_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
configure_file(cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(ExternalProject)
if(ONEFILE_WINDOWS_BUILD)
    set(ONEFILE_WINDOWS_BINARY_DIR ${ONEFILE_WINDOWS_BUILD})
    add_custom_target(windows COMMAND ${CMAKE_COMMAND} --install ${ONEFILE_WINDOWS_BUILD} --prefix ${CMAKE_BINARY_DIR}
        USES_TERMINAL)
else()
    set(ONEFILE_WINDOWS_BINARY_DIR ${CMAKE_BINARY_DIR}/windows)
    ExternalProject_Add(windows
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${ONEFILE_WINDOWS_BINARY_DIR}
        CMAKE_ARGS
            -DONEFILE_WINDOWS_PART=ON
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
            -DCMAKE_BUILD_TYPE=Release
            -DONEFILE_ZSTD_DIR=${ONEFILE_ZSTD_DIR}
            -DONEFILE_UNICODE_DATA=${ONEFILE_UNICODE_DATA}
            -DONEFILE_TOOL_VERSION=${PROJECT_VERSION}
            -DCMAKE_CROSSCOMPILING_EMULATOR=${CMAKE_BINARY_DIR}/wine-run
            -DCMAKE_INSTALL_PREFIX=${CMAKE_BINARY_DIR}
            -DBUILD_TESTING=${BUILD_TESTING}
        BUILD_ALWAYS ON
        USES_TERMINAL_BUILD ON
        INSTALL_COMMAND ${CMAKE_COMMAND} --install ${ONEFILE_WINDOWS_BINARY_DIR}
        BUILD_BYPRODUCTS ${ONEFILE_WINDOWS_BINARY_DIR}/images/launcher-gui.exe
            ${ONEFILE_WINDOWS_BINARY_DIR}/images/launcher-console.exe
    )
endif()

# The prebuilt launcher images come from the Windows build and are embedded
# in the packer, which then needs nothing beside it.
set(ONEFILE_IMAGE_DIR ${ONEFILE_WINDOWS_BINARY_DIR}/images)
set(ONEFILE_MANIFEST ${CMAKE_SOURCE_DIR}/launcher/launcher.manifest)
set(ONEFILE_IMAGES ${ONEFILE_IMAGE_DIR}/launcher-gui.exe ${ONEFILE_IMAGE_DIR}/launcher-console.exe)
configure_file(packer/image/launcher_images.S.in ${CMAKE_BINARY_DIR}/generated/launcher_images.S @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/launcher_images.S PROPERTIES
    LANGUAGE ASM OBJECT_DEPENDS "${ONEFILE_IMAGES};${ONEFILE_MANIFEST}")

include(cmake/PackerSources.cmake)
add_library(onefile_build STATIC
    ${CMAKE_BINARY_DIR}/generated/launcher_images.S
    ${ONEFILE_PACKER_SOURCES}
)
target_include_directories(onefile_build PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_compile_options(onefile_build PRIVATE ${ONEFILE_WARNINGS})
add_dependencies(onefile_build windows)
# zstd and zlib go into the tool itself, and so do the C++ runtime and
# libgcc: the one file then needs only glibc (see scripts/dist).
# zstd is scripts/setup's build of Debian's source with zstd's own threads,
# as onefile.exe has it: both compress with workers and give the same frame.
find_library(ONEFILE_HOST_ZLIB_STATIC NAMES libz.a REQUIRED)
add_library(zstd_multithreaded STATIC IMPORTED)
set_target_properties(zstd_multithreaded PROPERTIES
    IMPORTED_LOCATION ${ONEFILE_ZSTD_DIR}/mt/linux/libzstd.a
    INTERFACE_INCLUDE_DIRECTORIES ${ONEFILE_ZSTD_DIR}/include)
target_link_libraries(onefile_build PUBLIC zstd_multithreaded ${ONEFILE_HOST_ZLIB_STATIC} Threads::Threads
    nlohmann_json::nlohmann_json)

add_executable(onefile ${ONEFILE_TOOL_SOURCES})
target_compile_options(onefile PRIVATE ${ONEFILE_WARNINGS})
target_link_libraries(onefile PRIVATE onefile_build CLI11::CLI11)
target_link_options(onefile PRIVATE -static-libstdc++ -static-libgcc)
target_compile_definitions(onefile PRIVATE ONEFILE_TOOL_VERSION="${PROJECT_VERSION}")
set_target_properties(onefile PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(onefile windows)

install(TARGETS onefile RUNTIME DESTINATION bin)

if(BUILD_TESTING)
    add_subdirectory(tests/host)
    # The Windows-side tests belong to the cross build; ctest runs them from here.
    if(NOT ONEFILE_WINDOWS_BUILD)
    file(WRITE ${CMAKE_BINARY_DIR}/windows-tests.cmake "subdirs(\"${ONEFILE_WINDOWS_BINARY_DIR}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/windows-tests.cmake)
    endif()
endif()

# The CMake package, in the build tree as under an install prefix.
configure_file(cmake/onefile-config.cmake ${CMAKE_BINARY_DIR}/lib/cmake/onefile/onefile-config.cmake COPYONLY)
# find_package(onefile 1.0) takes any 1.x: the options only grow within a
# major version. The tool is not a library, so any architecture's CMake may
# use it.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/lib/cmake/onefile/onefile-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES cmake/onefile-config.cmake ${CMAKE_BINARY_DIR}/lib/cmake/onefile/onefile-config-version.cmake
    DESTINATION lib/cmake/onefile)
