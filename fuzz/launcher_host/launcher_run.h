// Running the launcher's own code on the build machine: how a call ended,
// and the in-memory files the fake system calls (host_seams.cpp) serve. The
// fuzz targets include this without -fshort-wchar, so texts cross as
// UTF-16 units.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class LauncherEnd { returned, fatalError, specError, aborted, exited };

// Runs `body(context)` and says how it ended: returned, or stopped where the
// launcher would have ended the process (fatalError, fatalSpecError,
// abort(), exit()). Nothing of the launcher's may be on the way out but C
// frames: they are left with longjmp.
LauncherEnd runLauncherCode(void (*body)(void *), void *context);

struct FakeFile {
    std::string bytes;
    uint32_t attributes = 0x80;  // FILE_ATTRIBUTE_NORMAL
    uint64_t creationTime = 0, lastWriteTime = 0;
};

// The files the fake calls see, by full path as the launcher asks for it.
// Files the launcher writes land here too.
extern std::map<std::u16string, FakeFile> fakeFiles;
// Every path the fake GetFileAttributesExW was asked about, in order.
extern std::vector<std::u16string> fakeAttributeQueries;

// Puts the real-looking system tables back to the fakes and forgets the
// files, the queries and the launcher's buffers that one run leaves
// (unpackDirectory, launchTarget).
void resetLauncherHost(const std::u16string &unpackDirectory);

// The launcher's launchTarget buffer as UTF-16.
std::u16string launcherLaunchTarget();

// The launcher's decoding of a start: `frame` is the payload's frame region
// (after its header; the trailer is added here). Unpacks every entry into
// fakeFiles below the unpack directory (every file counts as missing), by
// the index where the region starts with a sound one, and makes sure the
// region was whole.
LauncherEnd launcherUnpack(const unsigned char *frame, size_t length);

// The launcher's quick check of the record in fakeFiles.
LauncherEnd launcherRecordHolds(const unsigned char *digest, uint64_t payloadLength, bool &holds);

// The launcher's record writer: a record of `names` (each in fakeFiles below
// the unpack directory), as a start that found the payload sound writes it.
LauncherEnd launcherWriteRecord(const unsigned char *digest, uint64_t payloadLength,
                                const std::vector<std::u16string> &names);

// The identity and version order the record writer above records.
extern const unsigned char fuzzRecordIdentity[16];
enum { fuzzRecordVersionOrder = 1 };

// The older-version removal's reading of the record at `recordPath`:
// whether it opens for `identity` and a version below `versionOrder`, and
// the name of every file it then gives, until the walk ends.
LauncherEnd launcherWalkOlderRecord(const std::u16string &recordPath, const unsigned char *identity,
                                    uint64_t versionOrder, bool &opened, std::vector<std::u16string> &names);

// A start's claim of the unpack directory for `identity`: whether the
// directory is that application's.
LauncherEnd launcherClaimDirectory(const unsigned char *identity, bool &own);

// The launcher's reading of its own configuration block: `bytes` bytes of
// the `.config` section as the file holds them, the rest zeros as the
// loader maps it. False when the launcher refuses the block; else `texts`
// gets the spec, company, product, version and each fixed argument.
bool launcherConfigTexts(const unsigned char *bytes, size_t size, std::vector<std::u16string> &texts);

// Whether the launcher takes the spec of the block in `bytes` (as for
// launcherConfigTexts) as the default one for its identity and version
// (paths/default_spec.h); false when it refuses the block.
bool launcherTakesDefaultSpec(const unsigned char *bytes, size_t size);

// The launcher's expansion of `spec` with the configuration's company,
// product and version `texts`, on a machine whose folders, process and clock
// are fixed (host_seams.cpp). `expanded` is what expandPathSpec returned.
LauncherEnd launcherExpandSpec(const std::u16string &spec, const std::u16string (&texts)[3], std::u16string &output,
                               bool &expanded);

// The launcher's finding of the component of `spec` that holds a start's
// own value (paths/start_component.h): false when it finds none, else the
// four offsets (component, value, value end, component end) and the kind.
bool launcherStartComponent(const std::u16string &spec, size_t (&offsets)[4], int &kind);

// Whether `text` is a value of the start value `kind` gives
// (paths/start_component.h).
bool launcherIsStartValue(int kind, const std::u16string &text);
