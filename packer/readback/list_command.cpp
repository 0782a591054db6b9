/*
 * Turns a launcher executable into a listing and renders it as JSON or as text. readLauncher fills
 * one LauncherListing from three sources: the configuration block, the version information and the
 * judgement of the decompressed payload. The formatting functions then work from that listing
 * alone and never go back to the file. Entries keep the payload's order throughout, because the
 * first one is the program the launcher starts. A payload that cannot be read to its end stops the
 * listing with an exception, while the judgement's other findings travel along as problem texts.
 */
#include "packer/readback/list_command.h"

#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "base/config_block.h"
#include "base/payload_format.h"
#include "packer/link/link_step.h"
#include "packer/app/name_check.h"
#include "packer/host/onefile_error.h"
#include "packer/image/pe_sections.h"
#include "packer/image/version_resource_reader.h"
#include "packer/readback/launcher_reader.h"
#include "packer/config/interrupt_grace.h"
#include "packer/readback/payload_judgement.h"
#include "packer/config/unpack_spec_check.h"
#include "packer/host/tool_messages.h"
#include "packer/host/utf16.h"
#include "packer/host/host_file.h"

namespace fs = std::filesystem;

LauncherListing readLauncher(const fs::path &exe)
{
    // Everything below relies on this call having checked that the payload lies inside the file:
    // the offset and length go into substr unchecked, and substr throws std::out_of_range, not
    // OnefileError, for an offset past the end.
    LauncherFile file = openLauncherFile(exe);
    LauncherListing listing;
    listing.subsystem = file.subsystem;
    listing.config = file.config;
    listing.payloadBytes = file.payloadBytes;
    // The texts are only shown: `verify` judges the version information.
    try {
        // No version information and unreadable version information end the same way: both texts
        // stay empty and the listing goes on.
        if (std::optional<ExecutableVersion> version = readImageVersion(file.image, pathText(exe))) {
            listing.description = version->fileDescription;
            listing.copyright = version->legalCopyright;
        }
    } catch (const OnefileError &) {
    }
    // Marks say what the launcher refuses; what it can start is its to say.
    PayloadJudgement judgement =
        judgePayload(std::string_view(file.image).substr(file.payloadOffset, file.payloadBytes), LaunchTargetRule{true});
    // Entries of a payload read only in part would pass for the whole list, so none are shown. The
    // last problem serves as the message, which needs judgePayload to have left at least one
    // whenever readToEnd is false; back() on an empty vector is undefined.
    if (!judgement.readToEnd)
        throw OnefileError(judgement.payloadProblems.back());
    listing.windowBytes = judgement.windowBytes;
    listing.contentChecksum = judgement.contentChecksum;
    listing.indexed = judgement.indexed;
    listing.frames = judgement.frames;
    // Copies entry by entry in payload order, which the JSON and the text both need to tell the
    // launch target. Names turn from UTF-16 into UTF-8 here, so the formatting code handles one
    // encoding.
    for (const JudgedEntry &judged : judgement.entries) {
        ListedEntry entry;
        entry.name = utf16ToUtf8(judged.name);
        entry.size = judged.size;
        entry.checksum = judged.stored;
        entry.actualChecksum = judged.actual;
        entry.problems = judged.problems;
        listing.entries.push_back(entry);
    }
    listing.payloadProblems = judgement.payloadProblems;
    // A payload without entries has no launch target; the empty name stands in for it and keeps
    // front() off an empty vector.
    std::vector<std::string> derived =
        derivedFieldProblems(file, judgement.entries.empty() ? u"" : judgement.entries.front().name, exe);
    // Appended after the payload's own problems, so both kinds come out in one list in that order.
    listing.payloadProblems.insert(listing.payloadProblems.end(), derived.begin(), derived.end());
    return listing;
}

// Eight digits with leading zeros, plus the terminating null, fill the nine bytes exactly: 0x1a2b
// gives "00001a2b".
static std::string hex32(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The fixed arguments one to a line, each as the application receives it
// between the line's first "[" and its last "]": no quoting to undo, and
// an empty or blank-ended argument shows as such.
static std::string shownArguments(const std::vector<std::string> &arguments)
{
    if (arguments.empty())
        return "(none)\n";
    // The count opens the block and the numbering starts at 1: the arguments "a" and "b c" give
    // "2, each between ...", then "  1: [a]" and "  2: [b c]". Both ways out end in a newline,
    // since formatListing puts the entries line straight after this text.
    std::string text = std::to_string(arguments.size()) + ", each between [ and ] as the application receives it" +
                       ", {UNPACK_DIR} replaced by the unpack directory\n";
    for (size_t i = 0; i < arguments.size(); i++)
        text += "  " + std::to_string(i + 1) + ": [" + displayedText(arguments[i]) + "]\n";
    return text;
}

// What a console event does to the running application.
static std::string interruptGraceNote(uint32_t milliseconds)
{
    // The unlimited value is a marker, not a duration, so it has to be caught before the number is
    // put into words.
    if (milliseconds == configGraceUnlimited)
        return "grace none: after a console event the launcher waits for the application";
    return "grace " + interruptGraceText(milliseconds) + " after a console event, then the application is ended";
}

nlohmann::ordered_json launcherConfigJson(const LauncherConfig &config, const std::string &subsystem)
{
    // An ordered_json keeps its keys in the order they are first assigned, so the order of these
    // lines is the order in the output.
    nlohmann::ordered_json out;
    out["subsystem"] = subsystem;
    out["unpackSpec"] = config.unpackSpec;
    out["company"] = config.companyName;
    out["product"] = config.productName;
    out["version"] = config.versionText;
    // The stored spec is given above as it stands; this is the same spec with its build-time
    // placeholders filled in from the configuration.
    out["unpacksTo"] = expandBuildTimePlaceholders(config.unpackSpec, config);
    out["arguments"] = config.fixedArguments;
    out["removeAfterExit"] = config.removeAfterExit;
    out["removeOlderVersions"] = config.removeOlderVersions;
    out["progressWindow"] = config.progressWindow;
    out["check"] = config.quickCheck ? "quick" : "full";
    // Unlimited becomes null, so a reader cannot take the marker for a number of seconds.
    // Otherwise whole seconds stay integers and the rest become fractions: 5000 gives 5, 1500
    // gives 1.5.
    if (config.interruptGraceMs == configGraceUnlimited)
        out["interruptGraceSeconds"] = nullptr;
    else if (config.interruptGraceMs % 1000 == 0)
        out["interruptGraceSeconds"] = config.interruptGraceMs / 1000;
    else
        out["interruptGraceSeconds"] = config.interruptGraceMs / 1000.0;
    return out;
}

// Adds up the entries' decompressed sizes, not the payload's compressed length; an empty listing
// gives 0. The JSON and the text both take their total from here.
static uint64_t totalBytes(const LauncherListing &listing)
{
    uint64_t total = 0;
    for (const ListedEntry &e : listing.entries)
        total += e.size;
    return total;
}

nlohmann::ordered_json framesJson(bool indexed, const std::vector<JudgedFrame> &frames)
{
    nlohmann::ordered_json out;
    out["index"] = indexed;
    out["frames"] = nlohmann::ordered_json::array();
    // Four numbers in braces become one nested array, so the position of each value is part of the
    // output format: reordering them changes what a consumer reads.
    for (const JudgedFrame &frame : frames)
        out["frames"].push_back({frame.offset, frame.compressedSize, frame.decodedSize, frame.entries});
    return out;
}

std::string framesSummary(bool indexed, const std::vector<JudgedFrame> &frames)
{
    // One frame with an index reads "1 frame with an index", three without read "3 frames, no
    // index".
    return std::to_string(frames.size()) + (frames.size() == 1 ? " frame" : " frames") +
           (indexed ? " with an index" : ", no index");
}

nlohmann::ordered_json listingJson(const LauncherListing &listing)
{
    nlohmann::ordered_json out = launcherConfigJson(listing.config, listing.subsystem);
    out["description"] = listing.description;
    out["copyright"] = listing.copyright;
    out["payloadBytes"] = listing.payloadBytes;
    out["windowBytes"] = listing.windowBytes;
    out["contentChecksum"] = listing.contentChecksum;
    // Merges the keys "index" and "frames" into this object rather than nesting them under a key
    // of their own.
    out.update(framesJson(listing.indexed, listing.frames));
    out["totalBytes"] = totalBytes(listing);
    out["entries"] = nlohmann::ordered_json::array();
    for (const ListedEntry &e : listing.entries) {
        // The checksum is that of the contents as read, not the stored value, which may be 1 in
        // place of 0.
        nlohmann::ordered_json entry = {{"name", e.name}, {"size", e.size}, {"crc32", hex32(e.actualChecksum)}};
        // Compares addresses, not names, so exactly one entry is marked even if two share a name.
        // This needs the loop variable to stay a reference; a copy would never match.
        if (&e == &listing.entries.front())
            entry["launched"] = true;
        if (!e.problems.empty())
            entry["problems"] = e.problems;
        out["entries"].push_back(entry);
    }
    if (!listing.payloadProblems.empty())
        out["problems"] = listing.payloadProblems;
    return out;
}

std::string formatListing(const LauncherListing &listing)
{
    uint64_t total = totalBytes(listing);
    std::ostringstream out;
    // Texts taken from the launcher pass through displayedText before they are printed; a new line
    // showing such a text has to do the same.
    out << "subsystem:    " << listing.subsystem << "\n"
        << "unpack spec:  " << displayedText(listing.config.unpackSpec) << "\n"
        << "unpacks to:   " << displayedText(expandBuildTimePlaceholders(listing.config.unpackSpec, listing.config))
        << (listing.config.removeAfterExit ? ", removed when the application has ended" : "")
        << (listing.config.removeOlderVersions ? ", older versions beside it removed" : "") << "\n"
        << "company:      " << displayedText(listing.config.companyName) << "\n"
        << "product:      " << displayedText(listing.config.productName) << "\n"
        << "version:      " << displayedText(listing.config.versionText) << "\n"
        << "description:  " << displayedText(listing.description) << "\n"
        << "copyright:    " << displayedText(listing.copyright) << "\n"
        << "check:        " << (listing.config.quickCheck ? "quick" : "full") << "\n"
        << "interrupt:    " << interruptGraceNote(listing.config.interruptGraceMs) << "\n"
        << "progress:     "
        << (!listing.config.progressWindow ? "no window"
            : listing.subsystem == "console" ? "no window (asked for, but a console launcher shows none)"
                                             : "a window during a slow first start")
        << "\n"
        << "payload:      " << listing.payloadBytes << " bytes, window " << listing.windowBytes << " bytes"
        << (listing.contentChecksum ? ", content checksum" : "") << "\n"
        << "frames:       " << framesSummary(listing.indexed, listing.frames) << "\n"
        << "arguments:    " << shownArguments(listing.config.fixedArguments)
        << "entries:      " << listing.entries.size() << (listing.entries.size() == 1 ? " file, " : " files, ")
        << total << " bytes\n"
        << "launches:     "
        << (listing.entries.empty() ? "nothing (no entries)" : displayedText(listing.entries.front().name))
        << "\n\n";
    // Holds the fixed-width columns only. The widest row is a 20-digit size, two spaces, eight hex
    // digits and two spaces, 32 characters and the null.
    char line[64];
    std::snprintf(line, sizeof line, "%14s  %-8s  %s\n", "SIZE", "CRC-32", "NAME");
    out << line;
    for (const ListedEntry &e : listing.entries) {
        std::snprintf(line, sizeof line, "%14llu  %s  ", (unsigned long long)e.size, hex32(e.actualChecksum).c_str());
        // The name goes straight to the stream because it can be longer than the line buffer.
        out << line << displayedText(e.name);
        for (const std::string &problem : e.problems)
            out << "  [" << displayedText(problem) << "]";
        out << "\n";
    }
    for (const std::string &problem : listing.payloadProblems)
        out << "problem:      " << displayedText(problem) << "\n";
    return out.str();
}
