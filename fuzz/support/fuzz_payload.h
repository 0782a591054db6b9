// Payload files for targets that link launchers of their own.
#pragma once

#include <filesystem>
#include <string>

// A payload in the attached format (base/payload_format.h) whose entry
// stream is `entryStream` as it stands: header, one zstd frame with a
// content checksum, trailer.
std::string payloadBytes(const std::string &entryStream);

// The entry of one file: name (ASCII), size, stored checksum, contents.
std::string entryBytes(const std::string &name, const std::string &contents);

// The end marker of an entry stream.
std::string endMarker();

// Links `payloadFile` into the console launcher at `output` with the
// default configuration, the totals `link` reads of the payload, and `icon`
// when it is not empty. Throws
// OnefileError as the link step does.
void linkPlainLauncher(const std::filesystem::path &payloadFile, const std::filesystem::path &output,
                       const std::filesystem::path &icon = {});
