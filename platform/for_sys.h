// The system calls of the product in one place. The product build calls the
// system directly (each for__sys_ function is an inline direct call, which
// costs nothing). A build with TARVEX_SYS_SEAM (the seam tests and the
// fuzzers) goes through a table of function pointers instead, which a test
// replaces to make a call fail, be interrupted or do only part of its work.
//
// The processor's own details (saved program counter, register dump,
// floating-point mode, ELF machine) are the other half of the platform
// layer: platform/cpu.h.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// Every call of the table: X(return type, name, parameters, arguments).
#define TARVEX_SYS_CALLS(X)                                                                        \
    X(ssize_t, read, (int fd, void *buf, size_t count), (fd, buf, count))                          \
    X(ssize_t, write, (int fd, const void *buf, size_t count), (fd, buf, count))                   \
    X(ssize_t, pread, (int fd, void *buf, size_t count, off_t offset), (fd, buf, count, offset))   \
    X(int, open, (const char *path, int flags, mode_t mode), (path, flags, mode))                  \
    X(int, close, (int fd), (fd))                                                                  \
    X(off_t, lseek, (int fd, off_t offset, int whence), (fd, offset, whence))                      \
    X(int, ftruncate, (int fd, off_t length), (fd, length))                                        \
    X(int, fstat, (int fd, struct stat *st), (fd, st))                                             \
    X(int, stat, (const char *path, struct stat *st), (path, st))                                  \
    X(int, lstat, (const char *path, struct stat *st), (path, st))                                 \
    X(int, access, (const char *path, int mode), (path, mode))                                     \
    X(int, unlink, (const char *path), (path))                                                     \
    X(int, flock, (int fd, int operation), (fd, operation))                                        \
    X(int, fcntl, (int fd, int cmd, int arg), (fd, cmd, arg))                                      \
    X(int, dup2, (int fd, int to), (fd, to))                                                       \
    X(int, pipe, (int *fds), (fds))                                                                \
    X(int, isatty, (int fd), (fd))                                                                 \
    X(int, ttyname_r, (int fd, char *buf, size_t size), (fd, buf, size))                           \
    X(char *, getcwd, (char *buf, size_t size), (buf, size))                                       \
    X(ssize_t, readlink, (const char *path, char *buf, size_t size), (path, buf, size))            \
    X(pid_t, getpid, (), ())                                                                       \
    X(int, kill, (pid_t pid, int sig), (pid, sig))                                                 \
    X(int, raise, (int sig), (sig))                                                                \
    X(int, sigaction, (int sig, const struct sigaction *act, struct sigaction *old),               \
      (sig, act, old))                                                                             \
    X(int, sigaltstack, (const stack_t *ss, stack_t *old), (ss, old))                              \
    X(int, pthread_sigmask, (int how, const sigset_t *set, sigset_t *old), (how, set, old))        \
    X(int, nanosleep, (const struct timespec *req, struct timespec *rem), (req, rem))              \
    X(int, sched_yield, (), ())

#if TARVEX_SYS_SEAM
struct for_sys_calls {
#define TARVEX_SYS_FIELD(ret, name, params, args) ret(*name) params;
    TARVEX_SYS_CALLS(TARVEX_SYS_FIELD)
#undef TARVEX_SYS_FIELD
};
extern for_sys_calls for__sys;              // the calls in use
extern const for_sys_calls for__sys_direct; // the system's own

#define TARVEX_SYS_CALL(ret, name, params, args)                                                   \
    inline ret for__sys_##name params {                                                            \
        return for__sys.name args;                                                                 \
    }
#else
#define TARVEX_SYS_CALL(ret, name, params, args)                                                   \
    inline ret for__sys_##name params {                                                            \
        return ::name args;                                                                        \
    }
#endif
TARVEX_SYS_CALLS(TARVEX_SYS_CALL)
#undef TARVEX_SYS_CALL

inline int for__sys_open(const char *path, int flags) {
    return for__sys_open(path, flags, 0);
}

// A signal's action set to a plain disposition (SIG_DFL or SIG_IGN), as
// signal() sets it, through sigaction.
inline void for__sys_set_disposition(int sig, void (*disposition)(int)) {
    struct sigaction act {};
    act.sa_handler = disposition;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    for__sys_sigaction(sig, &act, nullptr);
}

// Writes all of [p, p + n), repeating a call that a signal interrupted or
// that wrote only part; gives up silently at any other failure (the writers
// of reports have nowhere else to say it).
inline void for__sys_write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t k = for__sys_write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
}

// The ends of the process, never replaced.
[[noreturn]] inline void for__sys_exit(int status) {
    ::exit(status);
}
[[noreturn]] inline void for__sys_immediate_exit(int status) {
    ::_exit(status);
}
[[noreturn]] inline void for__sys_abort() {
    ::abort();
}
