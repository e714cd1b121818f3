// measure: runs one command and prints, on one line, its wall-clock seconds, its
// peak resident memory in KiB, its exit code and the processor seconds it used
// (user and system), for the benchmark script.
//
//   measure [-C DIR] [-o FILE] COMMAND [ARG...]
//
// -C runs the command in DIR; -o sends its standard output to FILE (for example
// /dev/null). The figures come from the kernel's accounting of the child itself.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
    const char* directory = nullptr;
    const char* output = nullptr;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "-C") == 0) directory = argv[i + 1];
        else if (std::strcmp(argv[i], "-o") == 0) output = argv[i + 1];
        else break;
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: measure [-C DIR] [-o FILE] COMMAND [ARG...]\n");
        return 2;
    }
    timespec start{}, stop{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        if (directory && chdir(directory) != 0) _exit(126);
        if (output) {
            int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
            close(fd);
        }
        execvp(argv[i], argv + i);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) {
        std::perror("wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &stop);
    double seconds = static_cast<double>(stop.tv_sec - start.tv_sec) + static_cast<double>(stop.tv_nsec - start.tv_nsec) / 1e9;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    std::printf("%.6f %ld %d %.6f\n", seconds, usage.ru_maxrss, code, cpu(usage.ru_utime) + cpu(usage.ru_stime));
    return 0;
}
