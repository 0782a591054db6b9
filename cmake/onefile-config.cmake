# The onefile CMake package: pack an application directory into a one-file
# launcher as part of a build.
#
#   find_package(onefile REQUIRED)      # with CMAKE_PREFIX_PATH at the install prefix
#   onefile_add_launcher(myapp_onefile
#       APP_DIR ${CMAKE_BINARY_DIR}/dist  # the application directory
#       LAUNCH myapp.exe                  # the program to start, relative to APP_DIR
#       OUTPUT ${CMAKE_BINARY_DIR}/myapp-onefile.exe
#       [UNPACK_SPEC text] [COMPANY text] [PRODUCT text] [VERSION text]
#       [LEVEL n] [ICON file.ico] [CONSOLE] [DEPENDS targets...])
#
# The target packs the directory at every build (the output is
# byte-identical when nothing changed). The tool needs no other program.

get_filename_component(_onefile_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
find_program(ONEFILE_EXECUTABLE onefile PATHS "${_onefile_prefix}/bin" NO_DEFAULT_PATH REQUIRED)

function(onefile_add_launcher target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE"
        "APP_DIR;LAUNCH;OUTPUT;UNPACK_SPEC;COMPANY;PRODUCT;VERSION;LEVEL;ICON" "DEPENDS")
    foreach(required APP_DIR LAUNCH OUTPUT)
        if(NOT arg_${required})
            message(FATAL_ERROR "onefile_add_launcher(${target}): ${required} is required")
        endif()
    endforeach()
    set(options)
    foreach(pair UNPACK_SPEC:--unpack-spec COMPANY:--company PRODUCT:--product VERSION:--version
                 LEVEL:--level ICON:--icon)
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 key)
        list(GET pair 1 flag)
        if(DEFINED arg_${key})
            list(APPEND options ${flag} "${arg_${key}}")
        endif()
    endforeach()
    if(arg_CONSOLE)
        list(APPEND options --console)
    endif()
    add_custom_target(${target} ALL
        COMMAND "${ONEFILE_EXECUTABLE}" build "${arg_APP_DIR}" --launch "${arg_LAUNCH}"
                -o "${arg_OUTPUT}" ${options}
        BYPRODUCTS "${arg_OUTPUT}"
        COMMENT "Packing ${arg_APP_DIR} into ${arg_OUTPUT}"
        VERBATIM)
    if(arg_DEPENDS)
        add_dependencies(${target} ${arg_DEPENDS})
    endif()
endfunction()
