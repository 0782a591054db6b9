// Whose the unpack directory is: the in-use file UNPACK_IN_USE_NAME
// (paths/entry_name.h) at its top names the application that claimed it.
#pragma once

// Whether the unpack directory is this application's to unpack into: its
// in-use file (UNPACK_IN_USE_NAME) names `identity` (16 bytes), or named
// none and now does. False when it names another application, or names
// none while the directory's record names another: the two applications'
// keys agree, and the default spec gave both this directory. The claim is
// made before the first file is written, so a first start that was killed
// leaves it too. Where the file cannot be read or written the directory
// counts as this one's, as it did before any claim. Needs the unpack lock
// held, so that of two starts at once one claims and the other reads the
// claim, and the in-use file held (holdVersionInUse), so that no removal
// takes it meanwhile.
bool claimUnpackDirectory(const unsigned char *identity);

// The claim's bytes at the start of the in-use file. A removal of the
// directory keeps its place in the length of the file beyond them, which
// the claim never reads.
enum { inUseClaimBytes = 32 };
