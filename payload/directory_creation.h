// Directory creation with the table of directories known to exist.
#pragma once

enum { knownDirectoriesCapacity = 1024 };

// The directories known to exist in this run, in the order they became known:
// heap copies owned by the table, only ever added, never freed. Entry 0 is
// the expansion of {HOME}. Tests may read it and set the count back to 0.
extern wchar_t *knownDirectories[knownDirectoriesCapacity];
extern int knownDirectoryCount;

// Returns true when `path` exists as a directory as far as the launcher can
// tell: found in knownDirectories, a drive such as "C:", created, or reported
// as already existing. The first call seeds the table with {HOME}; when that
// expansion fails the process ends through fatalSpecError.
bool ensureDirectory(const wchar_t *path);

// Whether `directory` is `path` itself or one of its levels: the same units
// up to a backslash or the end of `path`, letter case included. No system
// call.
bool isSameOrAbove(const wchar_t *directory, const wchar_t *path);

// Returns true when `path` is, or lies below, a directory that this run's
// own CreateDirectoryW made (one found already there does not count) and
// the table remembers: nothing at or below it can be older than this run.
// Levels are compared unit for unit, letter case included, as in the table;
// makes no system call.
bool liesInDirectoryMadeThisRun(const wchar_t *path);

// Whether only this run can have put something at `path`: it lies below a
// directory this run made (liesInDirectoryMadeThisRun) and is not itself a
// directory the table knows, in any letter case. Whatever stands there then
// is a file this run wrote, under the same name or one that differs in
// letter case. No system call.
bool onlyThisRunWritesAt(const wchar_t *path);

// From now on the directories this run made so far count as found already
// there: liesInDirectoryMadeThisRun and onlyThisRunWritesAt no longer vouch
// for what lies below them. Needed where another process may have written
// into them since they were made (before the unpack lock was held). The
// table keeps them as known directories. No system call.
void disownDirectoriesMadeSoFar(void);

// Makes the parent of `path` exist, walking up until a level exists or can be
// made and creating the levels below it on the way back down. Reports nothing.
// Fails: abort() for a path that does not fit 4096 units.
void ensureParentDirectories(const wchar_t *path);
