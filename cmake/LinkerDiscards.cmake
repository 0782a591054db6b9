# Garbage collection of the launcher images' unused functions.
#
# binutils 2.40's default script for PE keeps every .pdata and .xdata input
# section (KEEP), and each function's unwind entry refers to its code, so
# --gc-sections keeps every function that has unwind data: all of zstd's
# API, its error strings, and our own dead code stayed in the stub
# (bench/README.md, change 14). Without the KEEP the linker still keeps them
# all at its sweep but no longer counts them as roots, so it drops unused
# code and leaves unwind entries that point at nothing. The launcher images are therefore linked
# twice: a probe with that script, whose map names what the code alone does
# not reach, then the real image with those sections, and the unwind data of
# each function among them, discarded. ld takes a reference to a discarded
# section without a word, so after the real link the code and data it kept
# are compared with the probe's, section by section, and any difference
# fails the build.
#
# Included at configure time: onefile_gc_probe_script(OUT IMAGE_SCRIPT
# ARCHIVES) writes the probe's linker script and the image's own, which the
# probe's starts from. Run with cmake -P and MAP, OUT and ARCHIVES (commas
# between the names): reads the probe's map and writes the discard script
# for the real link. With PROBE_MAP, IMAGE_MAP and IMAGE: compares
# what the two links kept and removes IMAGE if they differ.

# Removes the output section NAME's statement from the linker script in
# `script_var` and sets `body_var` to the lines inside its braces.
function(onefile_take_section script_var name body_var)
    set(script "${${script_var}}")
    set(head "  .${name} BLOCK(__section_alignment__) :\n  {\n")
    string(FIND "${script}" "${head}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the linker's default script has no .${name} section: the launcher's link needs a look")
    endif()
    string(SUBSTRING "${script}" ${at} -1 rest)
    string(FIND "${rest}" "\n  }\n" end)
    string(LENGTH "${head}" head_length)
    math(EXPR body_length "${end} + 1 - ${head_length}")
    string(SUBSTRING "${rest}" ${head_length} ${body_length} body)
    math(EXPR statement_length "${end} + 5")
    string(SUBSTRING "${rest}" 0 ${statement_length} statement)
    string(REPLACE "${statement}" "" script "${script}")
    set(${script_var} "${script}" PARENT_SCOPE)
    set(${body_var} "${body}" PARENT_SCOPE)
endfunction()

# Puts TEXT into the linker script in `script_var` just before ANCHOR.
function(onefile_insert_before script_var anchor text)
    string(FIND "${${script_var}}" "${anchor}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the linker's default script has no '${anchor}': the launcher's link needs a look")
    endif()
    string(REPLACE "${anchor}" "${text}${anchor}" script "${${script_var}}")
    set(${script_var} "${script}" PARENT_SCOPE)
endfunction()

# The linker's default script with small sections folded into larger ones
# of the same kind, since each section of its own costs the file at least a
# 512-byte block: the C runtime's .CRT and .tls (a few dozen bytes each)
# into .data, in the same order, and the unwind codes (.xdata, which only
# .pdata's entries point at) into .rdata. Written to `out` (given to the
# real link with -dT, so that the scripts given with -T add to it) and left
# in `script_var`.
function(onefile_image_script out script_var)
    execute_process(COMMAND ${CMAKE_LINKER} --verbose OUTPUT_VARIABLE verbose RESULT_VARIABLE failed)
    string(FIND "${verbose}" "==================================================" first)
    string(FIND "${verbose}" "==================================================" last REVERSE)
    if(failed OR first EQUAL -1 OR last EQUAL first)
        message(FATAL_ERROR "${CMAKE_LINKER} --verbose printed no default linker script")
    endif()
    math(EXPR from "${first} + 50")
    math(EXPR length "${last} - ${from}")
    string(SUBSTRING "${verbose}" ${from} ${length} script)
    onefile_take_section(script CRT crt)
    onefile_take_section(script tls tls)
    onefile_take_section(script xdata xdata)
    # The TLS support's dynamic initialisers, which the default script
    # leaves to the .CRT section's orphan rule, go with the rest.
    string(APPEND crt "    KEEP (*(SORT(.CRT$XD*)))\n")
    onefile_insert_before(script "    *(.data_cygwin_nocopy)\n" "${crt}${tls}")
    onefile_insert_before(script "    . = ALIGN(4);\n    __rt_psrelocs_start = .;\n" "${xdata}")
    file(WRITE ${out} "${script}")
    set(${script_var} "${script}" PARENT_SCOPE)
endfunction()

# The image's script with the unwind data of ARCHIVES (archive file names)
# no longer kept as roots; the C runtime's stays as it is.
function(onefile_gc_probe_script out image_script archives)
    onefile_image_script(${image_script} script)
    set(excluded "")
    foreach(archive IN LISTS archives)
        string(APPEND excluded " *${archive}:*")
    endforeach()
    foreach(kind pdata xdata)
        set(kept "KEEP(*(.${kind}*))")
        string(FIND "${script}" "${kept}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "the linker's default script has no ${kept}: the launcher's garbage collection needs a look")
        endif()
        string(REPLACE "${kept}" "KEEP(*(EXCLUDE_FILE(${excluded} ) .${kind}*))\n    *(.${kind}*)" script "${script}")
    endforeach()
    file(WRITE ${out} "${script}")
endfunction()

# Appends "NAME FILE" to the list `kept` unless SIZE (hex digits) is zero
# or NAME is unwind codes, which the probe keeps for every function.
# The link-time optimiser's objects have a new temporary name in every link,
# so they are named by their partition alone.
macro(onefile_keep_section kept name size file)
    if(NOT "${size}" MATCHES "^0+$" AND NOT "${name}" MATCHES "^\\.xdata")
        string(REGEX REPLACE "^.*\\.(ltrans[0-9]+)\\.ltrans\\.o$" "\\1" onefile_kept_file "${file}")
        list(APPEND ${kept} "${name} ${onefile_kept_file}")
    endif()
endmacro()

# Sets `out` to the input sections that a map places in the image's code
# and data, one "name file" entry each.
function(onefile_kept_sections map out)
    file(STRINGS ${map} lines)
    set(placing FALSE)
    set(output "")
    set(pending "")
    set(kept "")
    foreach(line IN LISTS lines)
        if(line STREQUAL "Linker script and memory map")
            set(placing TRUE)
        elseif(NOT placing)
            continue()
        elseif(line MATCHES "^(\\.[^ ]+)")
            set(output ${CMAKE_MATCH_1})
        elseif(NOT output MATCHES "^\\.(text|rdata|data|bss)$")
            continue()
        elseif(line MATCHES "^ ([^ ]+)$")
            set(pending ${CMAKE_MATCH_1})
        elseif(line MATCHES "^ ([^ ]+) +0x[0-9a-f]+ +0x([0-9a-f]+) +([^ ]+)$")
            onefile_keep_section(kept "${CMAKE_MATCH_1}" ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
            set(pending "")
        elseif(pending AND line MATCHES "^ +0x[0-9a-f]+ +0x([0-9a-f]+) +([^ ]+)$")
            onefile_keep_section(kept "${pending}" ${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
            set(pending "")
        endif()
    endforeach()
    list(SORT kept)
    set(${out} "${kept}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND IMAGE_MAP)
    cmake_minimum_required(VERSION 3.21)
    onefile_kept_sections(${PROBE_MAP} probe)
    onefile_kept_sections(${IMAGE_MAP} image)
    if(NOT probe STREQUAL image)
        set(lost ${probe})
        list(REMOVE_ITEM lost ${image})
        set(extra ${image})
        list(REMOVE_ITEM extra ${probe})
        file(REMOVE ${IMAGE})
        string(REPLACE ";" "\n  " lost "${lost}")
        string(REPLACE ";" "\n  " extra "${extra}")
        message(FATAL_ERROR "${IMAGE} keeps other code than its probe link; the probe kept:\n  ${lost}\n"
            "and the image:\n  ${extra}")
    endif()
elseif(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.21)
    string(REPLACE "," ";" ARCHIVES "${ARCHIVES}")
    file(STRINGS ${MAP} lines)
    set(discarding FALSE)
    set(pending "")
    set(rules "")
    foreach(line IN LISTS lines)
        if(line STREQUAL "Discarded input sections")
            set(discarding TRUE)
            continue()
        elseif(line STREQUAL "Memory Configuration")
            break()
        elseif(NOT discarding)
            continue()
        endif()
        # A long section name stands alone on its line, its address, size
        # and file on the next.
        if(line MATCHES "^ ([^ ]+)$")
            set(pending ${CMAKE_MATCH_1})
            continue()
        endif()
        if(line MATCHES "^ ([^ ]+) +0x[0-9a-f]+ +0x([0-9a-f]+) +([^ ]+)$")
            set(name ${CMAKE_MATCH_1})
            set(size ${CMAKE_MATCH_2})
            set(file ${CMAKE_MATCH_3})
        elseif(pending AND line MATCHES "^ +0x[0-9a-f]+ +0x([0-9a-f]+) +([^ ]+)$")
            set(name ${pending})
            set(size ${CMAKE_MATCH_1})
            set(file ${CMAKE_MATCH_2})
        else()
            continue()
        endif()
        set(pending "")
        # Empty sections, the compiler's version text and the references to
        # common data (one copy per object, merged by the linker) go anyway.
        if(size MATCHES "^0+$" OR name MATCHES "^\\.rdata\\$(zzz|\\.refptr\\.)")
            continue()
        endif()
        if(NOT name MATCHES "^\\.(text|rdata|data|bss)(\\$.*)?$")
            continue()
        endif()
        set(suffix "${CMAKE_MATCH_2}")
        if(NOT file MATCHES "([^/]+\\.a)\\(([^()]+)\\)$")
            continue()
        endif()
        set(archive ${CMAKE_MATCH_1})
        set(member ${CMAKE_MATCH_2})
        if(NOT archive IN_LIST ARCHIVES)
            continue()
        endif()
        set(sections ${name})
        if(name MATCHES "^\\.text")
            list(APPEND sections .pdata${suffix} .xdata${suffix})
        endif()
        string(JOIN " " sections ${sections})
        string(APPEND rules "    *${archive}:${member}(${sections})\n")
    endforeach()
    file(WRITE ${OUT}.new "/* Made by cmake/LinkerDiscards.cmake from the probe link's map: what the\n"
        "   launcher's code does not reach, with its unwind data. */\nSECTIONS\n{\n  /DISCARD/ : {\n"
        "${rules}  }\n}\nINSERT BEFORE .text;\n")
    file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
    file(REMOVE ${OUT}.new)
endif()
