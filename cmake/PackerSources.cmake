# The packer's sources, shared by the Linux build of `onefile` and the
# Windows one (cmake/WindowsTool.cmake); both embed the launcher images
# through a generated packer/launcher_images.S.in.
set(ONEFILE_PACKER_SOURCES
    packer/launcher_images.cpp
    packer/pe_image_writer.cpp
    packer/resource_section.cpp
    packer/app_walk.cpp
    packer/batch_target.cpp
    packer/build_command.cpp
    packer/entry_stream.cpp
    packer/name_check.cpp
    packer/payload_writer.cpp
    packer/payload_digest.cpp
    packer/link_step.cpp
    packer/icon_resource.cpp
    packer/resource_reader.cpp
    packer/default_config.cpp
    packer/version_resource_reader.cpp
    packer/list_command.cpp
    packer/link_review.cpp
    packer/launcher_reader.cpp
    packer/payload_check.cpp
    packer/pe_sections.cpp
    packer/pack_report.cpp
    packer/unpack_spec_check.cpp
    packer/output_file.cpp
    packer/output_place.cpp
    packer/interrupt_cleanup.cpp
    packer/host_file.cpp
    packer/utf16.cpp
    paths/entry_name.cpp
)
