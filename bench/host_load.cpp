// host-load: the load a busy host and a busy machine put beside a purge, for the
// benchmark script. Each mode runs until SIGTERM or SIGINT, then prints its figures
// on one line and ends.
//
//   host-load append LOG         appends upload records to LOG as fast as it can,
//                                each in its own open, write and close, as a host
//                                does; prints how many it wrote
//   host-load opens LOG [PAUSE]  the same, one record every PAUSE microseconds
//                                (default 1000), timing each open for writing;
//                                prints the opens and their median, 99th and 99.9th
//                                percentile and longest wait in milliseconds
//   host-load disk DIR           another program writing to the same disk: writes
//                                DIR/host-load.noise anew, 1 GiB in 1 MiB blocks
//                                that it never syncs, again and again; removes it
//
// The records are upload records ("-U-,HOST LOAD,...,H<number>.ZIP,...") with
// numbers from 1 up, so a purge keeps every one and the script can count them.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

volatile sig_atomic_t stopAsked = 0;

void askStop(int) { stopAsked = 1; }

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One record in one write, as the host writes it. False when the open was cut
// short by the stop.
bool appendRecord(const char* log, unsigned long number, std::vector<double>* waits) {
    double start = now();
    int fd = open(log, O_WRONLY | O_APPEND);
    if (fd < 0) {
        if (errno == EINTR) return false;
        std::perror(log);
        std::exit(1);
    }
    if (waits) waits->push_back(now() - start);
    char record[96];
    int length = std::snprintf(record, sizeof record, "-U-,HOST LOAD,01-01-1990,12:00,H%07lu.ZIP,N01,%lu\r\n",
                               number, 1000 + number % 999);
    if (write(fd, record, static_cast<std::size_t>(length)) != length) {
        std::perror("write");
        std::exit(1);
    }
    close(fd);
    return true;
}

double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    std::size_t at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[at];
}

int appendAll(const char* log) {
    unsigned long written = 0;
    while (!stopAsked && appendRecord(log, written + 1, nullptr)) ++written;
    std::printf("%lu\n", written);
    return 0;
}

int timeOpens(const char* log, long pause) {
    std::vector<double> waits;
    waits.reserve(1 << 20);
    unsigned long written = 0;
    timespec rest{pause / 1000000, (pause % 1000000) * 1000};
    while (!stopAsked && appendRecord(log, written + 1, &waits)) {
        ++written;
        nanosleep(&rest, nullptr);
    }
    std::sort(waits.begin(), waits.end());
    std::printf("%lu %zu %.3f %.3f %.3f %.3f\n", written, waits.size(), percentile(waits, 0.5) * 1e3,
                percentile(waits, 0.99) * 1e3, percentile(waits, 0.999) * 1e3, waits.empty() ? 0.0 : waits.back() * 1e3);
    return 0;
}

int writeDisk(const char* directory) {
    char name[4096];
    std::snprintf(name, sizeof name, "%s/host-load.noise", directory);
    static char block[1 << 20];
    std::memset(block, 'n', sizeof block);
    unsigned long blocks = 0;
    // Buffered writes of new blocks, never synced, as a program that copies files
    // does: the file system's commits then wait for them.
    while (!stopAsked) {
        int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(name);
            return 1;
        }
        for (int i = 0; i < 1024 && !stopAsked; ++i, ++blocks) {
            if (write(fd, block, sizeof block) < 0 && errno != EINTR) break;
        }
        close(fd);
    }
    unlink(name);
    std::printf("%lu\n", blocks);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction stop {};
    stop.sa_handler = askStop;  // no SA_RESTART: a waiting open ends at once
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    if (argc >= 3 && std::strcmp(argv[1], "append") == 0) return appendAll(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "opens") == 0) return timeOpens(argv[2], argc > 3 ? std::atol(argv[3]) : 1000);
    if (argc >= 3 && std::strcmp(argv[1], "disk") == 0) return writeDisk(argv[2]);
    std::fprintf(stderr, "usage: host-load append LOG | opens LOG [PAUSE] | disk DIR\n");
    return 2;
}
