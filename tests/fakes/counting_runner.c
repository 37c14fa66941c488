/* A stand-in for a tool that a test starts a thousand times: it marks itself
 * in a folder while it works, notes how many marks it saw, and fails the way
 * yt-dlp does. A shell script doing the same starts five programs per run,
 * which cost more than the code under test; this is one small static program.
 *
 * NB_RUNNING_DIR: the folder of marks; NB_COUNTS_FILE: one count per line. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int fail(const char* what) {
    fprintf(stderr, "counting-runner: %s\n", what);
    return 2;
}

int main(void) {
    const char* running = getenv("NB_RUNNING_DIR");
    const char* counts = getenv("NB_COUNTS_FILE");
    if (!running || !counts) return fail("NB_RUNNING_DIR and NB_COUNTS_FILE must be set");

    char mark[4096];
    if (snprintf(mark, sizeof mark, "%s/%ld", running, (long)getpid()) >= (int)sizeof mark) return fail("path too long");
    int fd = open(mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot mark");
    close(fd);

    int seen = 0;
    DIR* dir = opendir(running);
    if (!dir) return fail("cannot read the marks");
    for (struct dirent* e; (e = readdir(dir));) {
        if (e->d_name[0] != '.') ++seen;
    }
    closedir(dir);

    /* One write to an O_APPEND file: lines from runs at once never mix. */
    char line[32];
    int n = snprintf(line, sizeof line, "%d\n", seen);
    fd = open(counts, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, line, (size_t)n) != n) return fail("cannot note the count");
    close(fd);

    /* Long enough for the runs the gate lets through to overlap. */
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL);
    unlink(mark);
    fputs("ERROR: nope\n", stderr);
    return 1;
}
