// bench_usage COMMAND...: runs COMMAND once, its standard input and output
// on /dev/null and its standard error passed on, and prints "cpu_ms wall_ms
// peak_mib": the CPU time (user + system of the whole process tree, to the
// microsecond), the wall time and the peak resident memory. Exits with the
// command's status (128 + the signal when a signal ended it).
//
// A small program of its own rather than a script or GNU time: a process's
// peak survives exec, so a command started by a Python interpreter never
// shows less than the interpreter's 10 MiB; a Python fork costs the child
// some 40 ms of copied pages before the exec; and GNU time rounds the CPU
// time to 10 ms. This one starts the command with posix_spawn from a few
// hundred KiB.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

double Milliseconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_usage COMMAND...\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const double start = Now();
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "bench_usage: cannot run %s: %s\n", argv[1], std::strerror(failed));
        return 127;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("bench_usage: wait4");
        return 1;
    }
    const double wall = Now() - start;
    std::printf("%.3f %.3f %.1f\n", Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime), wall,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
