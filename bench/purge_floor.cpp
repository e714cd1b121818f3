// purge-floor: the bare cost of the purge's own I/O, its yardstick. Reads the log
// named DOWNLOAD.TXT in the current directory as logpurge does, in 64 KiB reads,
// writes the same kept lines (the upload records, each cut to 255 characters and
// ended by CR LF) to a new file in 64 KiB writes, commits it to the disk, puts it
// in the log's place and makes that durable, then closes the replaced log, which
// frees it. Between them there is no work beyond finding the lines, by their LFs,
// marked 64 bytes at a time: no text layer, no 128-byte buffer, no statements. So
// it reads the logs of bench/make-log, whose lines all end with CR LF and which
// hold no Ctrl-Z; a lone CR is not looked for.
//
//   purge-floor
//
// Prints, on one line, the seconds of the copy, the commit, the replacement and
// the freeing of the replaced log, for the benchmark script.
#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr std::size_t blockSize = 64 * 1024;
constexpr std::size_t kept = 255;

unsigned char in[blockSize + 64];
unsigned char out[blockSize];
std::size_t outLength = 0;
int outDescriptor = -1;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    _exit(2);
}

void writeAll(const unsigned char* bytes, std::size_t n) {
    while (n > 0) {
        ssize_t done = write(outDescriptor, bytes, n);
        if (done <= 0) fail("write");
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
}

void keep(const unsigned char* line, std::size_t n) {
    if (n > kept) n = kept;
    if (outLength + n + 2 > blockSize) {
        writeAll(out, outLength);
        outLength = 0;
    }
    std::memcpy(out + outLength, line, n);
    out[outLength + n] = '\r';
    out[outLength + n + 1] = '\n';
    outLength += n + 2;
}

// The LFs of the 64 bytes at p, one bit a byte.
uint64_t lineFeeds(const unsigned char* p) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        mask |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << (16 * part);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int j = 0; j < 64; ++j) mask |= uint64_t{p[j] == '\n'} << j;
    return mask;
#endif
}

bool isUploadRecord(const unsigned char* line, std::size_t n) { return n >= 2 && line[1] == 'U' && line[0] != 'U'; }

}  // namespace

int main() {
    int log = open("DOWNLOAD.TXT", O_RDONLY);
    if (log < 0) fail("DOWNLOAD.TXT");
    outDescriptor = open("DOWNLOAD.FLR", O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (outDescriptor < 0) fail("DOWNLOAD.FLR");

    double start = now();
    // A line cut by a block's end is finished from the next block: its first bytes
    // wait here (its first 255 and the CR that may end them).
    unsigned char partial[kept + 1];
    std::size_t partialLength = 0;
    auto take = [&](const unsigned char* line, std::size_t n) {
        if (n > 0 && line[n - 1] == '\r') --n;
        if (isUploadRecord(line, n)) keep(line, n);
    };
    for (;;) {
        ssize_t got = read(log, in, blockSize);
        if (got < 0) fail("read");
        if (got == 0) break;
        auto n = static_cast<std::size_t>(got);
        std::memset(in + n, 0, (64 - n % 64) % 64);  // the last word's bytes past the data are no LFs
        std::size_t lineStart = 0;
        for (std::size_t base = 0; base < n; base += 64) {
            for (uint64_t mask = lineFeeds(in + base); mask != 0; mask &= mask - 1) {
                std::size_t lf = base + static_cast<std::size_t>(std::countr_zero(mask));
                if (partialLength > 0) {
                    std::size_t room = sizeof partial - partialLength;
                    std::size_t length = lf < room ? lf : room;
                    std::memcpy(partial + partialLength, in, length);
                    take(partial, partialLength + length);
                    partialLength = 0;
                } else {
                    take(in + lineStart, lf - lineStart);
                }
                lineStart = lf + 1;
            }
        }
        if (lineStart < n) {
            if (lineStart == 0 && partialLength > 0) {
                // A line longer than the block: its first bytes are waiting already.
                std::size_t room = sizeof partial - partialLength;
                std::size_t length = n < room ? n : room;
                std::memcpy(partial + partialLength, in, length);
                partialLength += length;
            } else {
                std::size_t length = n - lineStart < sizeof partial ? n - lineStart : sizeof partial;
                std::memcpy(partial, in + lineStart, length);
                partialLength = length;
            }
        }
    }
    if (partialLength > 0) take(partial, partialLength);
    writeAll(out, outLength);
    double copied = now();

    if (fsync(outDescriptor) != 0) fail("fsync");
    if (close(outDescriptor) != 0) fail("close");
    double committed = now();

    if (rename("DOWNLOAD.FLR", "DOWNLOAD.TXT") != 0) fail("rename");
    int directory = open(".", O_RDONLY | O_DIRECTORY);
    if (directory < 0 || fsync(directory) != 0) fail("fsync of the directory");
    close(directory);
    double replaced = now();

    close(log);  // the replaced log's last reference: its blocks are freed here
    double freed = now();
    std::printf("%.6f %.6f %.6f %.6f\n", copied - start, committed - copied, replaced - committed, freed - replaced);
    return 0;
}
