# The packer's sources, shared by the Linux build of `onefile` and the
# Windows one (cmake/WindowsTool.cmake); both embed the launcher images
# through a generated packer/image/launcher_images.S.in. One group per
# folder, from the bottom floor up: each folder includes only those above it
# in this list (and the launcher's base/ and paths/, and its payload index reader).
set(ONEFILE_PACKER_SOURCES
    # host: the host's files, processes, signals, UTF-8/UTF-16
    packer/host/host_file.cpp
    packer/host/output_file.cpp
    packer/host/interrupt_cleanup.cpp
    packer/host/utf16.cpp
    packer/host/tool_messages.cpp
    # image: PE headers and sections, resources, icons, version information,
    # the prebuilt launcher images
    packer/image/pe_sections.cpp
    packer/image/pe_image_writer.cpp
    packer/image/resource_section.cpp
    packer/image/resource_reader.cpp
    packer/image/icon_resource.cpp
    packer/image/version_resource_reader.cpp
    packer/image/launcher_images.cpp
    # app: reading the application directory, its names, its launch target
    packer/app/app_walk.cpp
    packer/app/name_check.cpp
    packer/app/batch_target.cpp
    packer/app/launch_target.cpp
    packer/app/exclude_rules.cpp
    paths/entry_name.cpp
    paths/version_order.cpp
    payload/payload_index.cpp
    # payload: the entry stream, its index, its writer, its digest
    packer/payload/entry_stream.cpp
    packer/payload/payload_index_writer.cpp
    packer/payload/payload_writer.cpp
    packer/payload/payload_digest.cpp
    # link: a payload and a configuration become a launcher
    packer/link/link_step.cpp
    # config: choosing and reviewing the configuration and the outputs
    packer/config/application_identity.cpp
    packer/config/default_config.cpp
    packer/config/unpack_spec_check.cpp
    packer/config/output_place.cpp
    packer/config/interrupt_grace.cpp
    # readback: reading launchers back (list, verify, extract)
    packer/readback/launcher_reader.cpp
    packer/readback/payload_judgement.cpp
    packer/readback/payload_facts.cpp
    packer/readback/list_command.cpp
    packer/readback/launcher_image_check.cpp
    packer/readback/verify_command.cpp
    packer/readback/extract_command.cpp
    # command: the commands' sequences and reports
    packer/command/build_command.cpp
    packer/command/link_review.cpp
    packer/command/pack_report.cpp
    packer/command/json_result.cpp
)
# The command line, one file per command with its options and its run; only
# the tool itself is built with the parser.
set(ONEFILE_TOOL_SOURCES
    packer/command/command_line.cpp
    packer/command/unknown_word.cpp
    packer/command/link_command_line.cpp
    packer/command/build_command_line.cpp
    packer/command/list_command_line.cpp
    packer/command/verify_command_line.cpp
    packer/command/extract_command_line.cpp
    packer/command/onefile_main.cpp
)
