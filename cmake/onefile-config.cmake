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
#       [CHECK full|quick] [KEEP_PAYLOAD file] [PROGRESS_WINDOW] [REMOVE_AFTER_EXIT]
#       [ALLOW_32_BIT] [KEEP_OLDER_VERSIONS] [INTERRUPT_GRACE seconds|none]
#       [ARGS arg...]                     # fixed arguments, before the user's
#       [EXCLUDE pattern...]              # left out of the payload, as in .gitignore
#       [DEPENDS targets...])             # targets that fill APP_DIR
#
# Each keyword is the `onefile build` option of that name (`--keep-payload`
# for KEEP_PAYLOAD, `--arg` for each of ARGS). Left out, each setting is the
# tool's default: the launch target's names and subsystem. The directory is
# packed again only when a packed file, a directory of APP_DIR or the icon
# changed (the tool writes a depfile beside
# the output); the output is byte-identical for the same inputs. The tool
# needs no other program.

get_filename_component(_onefile_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
find_program(ONEFILE_EXECUTABLE onefile PATHS "${_onefile_prefix}/bin" NO_DEFAULT_PATH REQUIRED)

# The keywords and the `onefile build` options they stand for: flags, options
# with one value, options given once per value.
set(_onefile_flags
    CONSOLE:--console GUI:--gui PROGRESS_WINDOW:--progress-window REMOVE_AFTER_EXIT:--remove-after-exit
    ALLOW_32_BIT:--allow-32-bit KEEP_OLDER_VERSIONS:--keep-older-versions)
set(_onefile_values
    UNPACK_SPEC:--unpack-spec COMPANY:--company PRODUCT:--product VERSION:--version DESCRIPTION:--description
    COPYRIGHT:--copyright LEVEL:--level WINDOW_LOG:--window-log ICON:--icon CHECK:--check
    KEEP_PAYLOAD:--keep-payload INTERRUPT_GRACE:--interrupt-grace)
set(_onefile_lists ARGS:--arg EXCLUDE:--exclude)

# The keywords of one table, and for each given one its options in `out`.
function(_onefile_keywords table out_keywords)
    set(keywords)
    foreach(pair IN LISTS ${table})
        string(REGEX REPLACE ":.*" "" key "${pair}")
        list(APPEND keywords ${key})
    endforeach()
    set(${out_keywords} ${keywords} PARENT_SCOPE)
endfunction()

function(onefile_add_launcher target)
    _onefile_keywords(_onefile_flags flags)
    _onefile_keywords(_onefile_values values)
    _onefile_keywords(_onefile_lists lists)
    cmake_parse_arguments(PARSE_ARGV 1 arg "${flags}" "APP_DIR;LAUNCH;OUTPUT;${values}" "DEPENDS;${lists}")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "onefile_add_launcher(${target}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()
    foreach(required APP_DIR LAUNCH OUTPUT)
        if(NOT arg_${required})
            message(FATAL_ERROR "onefile_add_launcher(${target}): ${required} is required")
        endif()
    endforeach()
    if(arg_CONSOLE AND arg_GUI)
        message(FATAL_ERROR "onefile_add_launcher(${target}): CONSOLE and GUI exclude each other")
    endif()
    # The command runs in the binary directory: an icon is the project's
    # file, a kept payload a file of the build.
    if(DEFINED arg_ICON)
        get_filename_component(arg_ICON "${arg_ICON}" ABSOLUTE)
    endif()
    if(DEFINED arg_KEEP_PAYLOAD)
        get_filename_component(arg_KEEP_PAYLOAD "${arg_KEEP_PAYLOAD}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    set(options)
    foreach(pair IN LISTS _onefile_flags _onefile_values _onefile_lists)
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 key)
        list(GET pair 1 flag)
        if("${key}" IN_LIST flags)
            if(arg_${key})
                list(APPEND options ${flag})
            endif()
        elseif("${key}" IN_LIST values)
            if(DEFINED arg_${key})
                list(APPEND options ${flag} "${arg_${key}}")
            endif()
        else()
            # "--arg=TEXT" keeps a TEXT that starts with "-" a value.
            foreach(value IN LISTS arg_${key})
                list(APPEND options "${flag}=${value}")
            endforeach()
        endif()
    endforeach()
    get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    set(depfile "${output}.d")
    set(inputs ${arg_ICON})
    set(byproducts ${arg_KEEP_PAYLOAD})
    get_filename_component(output_dir "${output}" DIRECTORY)
    add_custom_command(OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
        COMMAND "${ONEFILE_EXECUTABLE}" build "${arg_APP_DIR}" --launch "${arg_LAUNCH}"
                -o "${output}" --depfile "${depfile}" ${options}
        DEPFILE "${depfile}"
        DEPENDS ${inputs} ${arg_DEPENDS}
        BYPRODUCTS ${byproducts}
        COMMENT "Packing ${arg_APP_DIR} into ${output}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${output}")
    if(arg_DEPENDS)
        add_dependencies(${target} ${arg_DEPENDS})
    endif()
endfunction()
