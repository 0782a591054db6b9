# The onefile CMake package: pack an application directory into a one-file
# launcher as part of a build.
#
#   find_package(onefile 1.0 REQUIRED)  # with CMAKE_PREFIX_PATH at the install prefix
#   onefile_add_launcher(myapp_onefile
#       APP_DIR ${CMAKE_BINARY_DIR}/dist  # the application directory
#       LAUNCH myapp.exe                  # the program to start, relative to APP_DIR
#       OUTPUT ${CMAKE_BINARY_DIR}/myapp-onefile.exe
#       [UNPACK_SPEC text] [COMPANY text] [PRODUCT text] [VERSION text]
#       [DESCRIPTION text] [COPYRIGHT text]
#       [LEVEL n] [WINDOW_LOG n] [ICON file.ico] [CONSOLE | GUI]
#       [ARGS arg...]                     # fixed arguments, before the user's
#       [DEPENDS targets...])             # targets that fill APP_DIR
#
# Left out, each setting is the tool's default: the launch target's names and
# subsystem. The directory is packed again only when a packed file, a
# directory of APP_DIR or the icon changed (the tool writes a depfile beside
# the output); the output is byte-identical for the same inputs. The tool
# needs no other program.

get_filename_component(_onefile_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
find_program(ONEFILE_EXECUTABLE onefile PATHS "${_onefile_prefix}/bin" NO_DEFAULT_PATH REQUIRED)

function(onefile_add_launcher target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "CONSOLE;GUI"
        "APP_DIR;LAUNCH;OUTPUT;UNPACK_SPEC;COMPANY;PRODUCT;VERSION;DESCRIPTION;COPYRIGHT;LEVEL;WINDOW_LOG;ICON"
        "ARGS;DEPENDS")
    foreach(required APP_DIR LAUNCH OUTPUT)
        if(NOT arg_${required})
            message(FATAL_ERROR "onefile_add_launcher(${target}): ${required} is required")
        endif()
    endforeach()
    if(arg_CONSOLE AND arg_GUI)
        message(FATAL_ERROR "onefile_add_launcher(${target}): CONSOLE and GUI exclude each other")
    endif()
    set(options)
    foreach(pair UNPACK_SPEC:--unpack-spec COMPANY:--company PRODUCT:--product VERSION:--version
                 DESCRIPTION:--description COPYRIGHT:--copyright LEVEL:--level WINDOW_LOG:--window-log
                 ICON:--icon)
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 key)
        list(GET pair 1 flag)
        if(DEFINED arg_${key})
            list(APPEND options ${flag} "${arg_${key}}")
        endif()
    endforeach()
    if(arg_CONSOLE)
        list(APPEND options --console)
    elseif(arg_GUI)
        list(APPEND options --gui)
    endif()
    # "--arg=TEXT" keeps a TEXT that starts with "-" an argument.
    foreach(fixed IN LISTS arg_ARGS)
        list(APPEND options "--arg=${fixed}")
    endforeach()
    get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    set(depfile "${output}.d")
    set(inputs)
    if(DEFINED arg_ICON)
        get_filename_component(icon "${arg_ICON}" ABSOLUTE)
        list(APPEND inputs "${icon}")
    endif()
    add_custom_command(OUTPUT "${output}"
        COMMAND "${ONEFILE_EXECUTABLE}" build "${arg_APP_DIR}" --launch "${arg_LAUNCH}"
                -o "${output}" --depfile "${depfile}" ${options}
        DEPFILE "${depfile}"
        DEPENDS ${inputs} ${arg_DEPENDS}
        COMMENT "Packing ${arg_APP_DIR} into ${output}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${output}")
    if(arg_DEPENDS)
        add_dependencies(${target} ${arg_DEPENDS})
    endif()
endfunction()
