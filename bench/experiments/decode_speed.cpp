// decode_speed PAYLOAD: times the decoding of a payload's frame through a
// 131,072-byte window, best of five, in MB/s of decoded bytes.
#include <windows.h>
#include <zstd.h>
#include <cstdio>
#include <cstdlib>
// Maps the whole file and decodes the same frame in each round from the mapped view, so no read
// calls fall inside the timed loop; the page faults of a first pass do, and keeping the fastest
// round discounts them.
int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) return 100;
    HANDLE f = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    DWORD n = GetFileSize(f, 0);
    HANDLE m = CreateFileMappingW(f, 0, PAGE_READONLY, 0, 0, 0);
    const unsigned char *p = (const unsigned char *)MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
    void *w = malloc(131072);
    LARGE_INTEGER fr, a, b; QueryPerformanceFrequency(&fr);
    double best = 1e9; unsigned long long total = 0;
    for (int r = 0; r < 5; r++) {
        ZSTD_DCtx *d = ZSTD_createDCtx();
        ZSTD_inBuffer in = {p + 3, n - 15, 0};
        // Leaves out 3 bytes before the frame and 12 after it: a 1,000-byte file gives 985 bytes
        // of input.
        total = 0;
        QueryPerformanceCounter(&a);
        for (;;) {
            // Each pass overwrites the same buffer; only the byte count is kept.
            ZSTD_outBuffer out = {w, 131072, 0};
            size_t rc = ZSTD_decompressStream(d, &out, &in);
            if (ZSTD_isError(rc)) { printf("error %s\n", ZSTD_getErrorName(rc)); return 1; }
            total += out.pos;
            // Zero means the frame is completely decoded and flushed.
            if (rc == 0) break;
        }
        QueryPerformanceCounter(&b);
        double s = (double)(b.QuadPart - a.QuadPart) / fr.QuadPart;
        if (s < best) best = s;
        ZSTD_freeDCtx(d);
    }
    printf("%.0f MB/s (%llu bytes in %.1f ms)\n", total / best / 1e6, total, best * 1e3);
    return 0;
}
