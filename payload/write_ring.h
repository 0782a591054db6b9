// The ring that carries a first start's file contents from the decoding
// thread to one writer thread, so that decoding the next entry and opening
// its file overlap writing and closing the ones before.
//
//   decoding thread                      writer thread
//   ringFile(file, path, checksum)
//   ringSpace() -> 32 KiB slot   --->    pieceWriter(piece) for every slot, in
//   passRingPiece(length, last)          the order they were passed; the last
//   ...                                  piece of a file ends it (close, check)
//   settleRing()                 <---    every piece passed has been written
//
//   ringSlots slots of ringPieceCapacity bytes, ringPathSlots paths: at most
//   1 MiB of contents and 64 KiB of paths in flight, allocated at the first
//   file and kept for the run.
//
// Failures keep the order of the stream: a line either thread writes through
// base/error_report first waits until nothing found earlier in the stream
// can still fail, so the one failure reported is the one a start on one
// thread would have found first, and the other thread is kept still while
// the process ends. Where the ring or its thread cannot be had, every piece
// is written on the decoding thread as it is passed.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

enum { ringPieceCapacity = 32768, ringSlots = 32, ringPathSlots = 8 };

// What the ring and its thread are made with, and how either thread waits
// for the other; a test may replace an entry to see a start without them or
// to learn when a thread waits, and must put it back.
struct WriteRingCalls {
    LPVOID(WINAPI *virtualAlloc)(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
    HANDLE(WINAPI *createThread)(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                 LPVOID parameter, DWORD flags, LPDWORD id);
    BOOL(WINAPI *sleepConditionVariableSRW)(CONDITION_VARIABLE *variable, SRWLOCK *lock, DWORD milliseconds,
                                            DWORD flags);
};
extern WriteRingCalls writeRingCalls;
extern const WriteRingCalls systemWriteRingCalls;

// One piece of one file's contents, as the writer gets it. `path` is the
// file's target path (its entry name from `nameStart` on), held until the
// file's last piece was written; `length` may be 0 for an empty file.
struct RingPiece {
    HANDLE file;
    const wchar_t *path;
    size_t nameStart;
    uint32_t storedChecksum;
    const unsigned char *bytes;
    unsigned length;
    bool last;
};

// Writes one piece; on the last one it also ends the file. It runs on the
// writer thread (or the decoding thread, without one), one piece at a time.
// It fails through base/error_report and exit(2), as on one thread.
typedef void (*RingPieceWriter)(const RingPiece *piece);

// Makes `writer` the one that writes every piece of this run. Needs: called
// once per run before ringFile, with nothing passed and not written; the
// ring and its thread are made at the first file of the process.
void openWriteRing(RingPieceWriter writer);

// Begins the next file: the pieces passed until the last one are its
// contents. Copies `path`. Waits while every path slot is in use.
void ringFile(HANDLE file, const wchar_t *path, size_t nameStart, uint32_t storedChecksum);

// The slot to fill with the file's next piece, at most ringPieceCapacity
// bytes; waits until one is free.
unsigned char *ringSpace(void);

// Hands the slot from ringSpace, holding `length` bytes, to the writer;
// `last` ends the file. A file without contents passes one empty last piece.
void passRingPiece(unsigned length, bool last);

// Returns once every piece passed so far is written and its file ended, so
// that the caller may touch what the writer touches (the disk below the
// unpack directory, the record, the work done).
void settleRing(void);

// Settles the ring at the end of the run; lines written after it are not
// held to the failure order. The writer thread stays, idle, for the next run.
void closeWriteRing(void);
