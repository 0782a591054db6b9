# The packer's sources, shared by the Linux build of `onefile` and the
# Windows one (cmake/WindowsTool.cmake); both embed the launcher images
# through a generated build/launcher_images.S.in.
set(ONEFILE_PACKER_SOURCES
    build/launcher_images.cpp
    build/pe_image_writer.cpp
    build/resource_section.cpp
    build/app_walk.cpp
    build/batch_target.cpp
    build/build_command.cpp
    build/entry_stream.cpp
    build/name_check.cpp
    build/payload_writer.cpp
    build/payload_digest.cpp
    build/link_step.cpp
    build/icon_resource.cpp
    build/resource_reader.cpp
    build/default_config.cpp
    build/version_resource_reader.cpp
    build/list_command.cpp
    build/link_review.cpp
    build/launcher_reader.cpp
    build/payload_check.cpp
    build/pe_sections.cpp
    build/pack_report.cpp
    build/unpack_spec_check.cpp
    build/output_file.cpp
    build/output_place.cpp
    build/interrupt_cleanup.cpp
    build/host_file.cpp
    build/utf16.cpp
    paths/entry_name.cpp
)
