/* Runs one command and prints "<wall seconds> <peak RSS KiB> <exit status>".
 *   runstat [-i TEXT] [-o FILE] [-C DIR] -- command args...
 * -i gives TEXT to the command's standard input through a pipe (else
 * /dev/null), -o sends its standard output to FILE (default /dev/null), -C
 * runs it in DIR. The peak RSS is the child's own (wait4). */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    const char *text = NULL, *out = "/dev/null", *dir = NULL;
    int i = 1;
    for (; i < argc; i++) {
        if (!strcmp(argv[i], "--")) {
            i++;
            break;
        }
        if (i + 1 >= argc) return 2;
        if (!strcmp(argv[i], "-i"))
            text = argv[++i];
        else if (!strcmp(argv[i], "-o"))
            out = argv[++i];
        else if (!strcmp(argv[i], "-C"))
            dir = argv[++i];
        else
            return 2;
    }
    if (i >= argc) return 2;
    int p[2] = {-1, -1};
    if (text && pipe(p) != 0) return 3;
    signal(SIGPIPE, SIG_IGN);
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid == 0) {
        int in = text ? p[0] : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        if (text) close(p[1]);
        int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (o < 0) _exit(126);
        dup2(o, 1);
        if (dir && chdir(dir) != 0) _exit(126);
        execvp(argv[i], argv + i);
        _exit(127);
    }
    if (text) {
        close(p[0]);
        size_t n = strlen(text);
        if (write(p[1], text, n) != (ssize_t)n) return 4;
        close(p[1]);
    }
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) return 5;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double s = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    printf("%.4f %ld %d\n", s, ru.ru_maxrss,
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
