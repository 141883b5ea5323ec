// The system calls of the layer's file I/O in one place: read, write, open,
// lseek, ftruncate and fstat. The product build calls the system directly
// (each function here is an inline direct call). A build with TARVEX_SYS_SEAM
// (the seam tests and the fuzzers) goes through a table of function pointers
// instead, which a test replaces to make a call fail, be interrupted or do
// only part of its work.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#if TARVEX_SYS_SEAM
struct for_sys_calls {
    ssize_t (*read)(int fd, void *buf, size_t count);
    ssize_t (*write)(int fd, const void *buf, size_t count);
    int (*open)(const char *path, int flags, mode_t mode);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*ftruncate)(int fd, off_t length);
    int (*fstat)(int fd, struct stat *st);
};
extern for_sys_calls for__sys;              // the calls in use
extern const for_sys_calls for__sys_direct; // the system's own

inline ssize_t for__sys_read(int fd, void *buf, size_t count) {
    return for__sys.read(fd, buf, count);
}
inline ssize_t for__sys_write(int fd, const void *buf, size_t count) {
    return for__sys.write(fd, buf, count);
}
inline int for__sys_open(const char *path, int flags, mode_t mode = 0) {
    return for__sys.open(path, flags, mode);
}
inline off_t for__sys_lseek(int fd, off_t offset, int whence) {
    return for__sys.lseek(fd, offset, whence);
}
inline int for__sys_ftruncate(int fd, off_t length) {
    return for__sys.ftruncate(fd, length);
}
inline int for__sys_fstat(int fd, struct stat *st) {
    return for__sys.fstat(fd, st);
}
#else
inline ssize_t for__sys_read(int fd, void *buf, size_t count) {
    return ::read(fd, buf, count);
}
inline ssize_t for__sys_write(int fd, const void *buf, size_t count) {
    return ::write(fd, buf, count);
}
inline int for__sys_open(const char *path, int flags, mode_t mode = 0) {
    return ::open(path, flags, mode);
}
inline off_t for__sys_lseek(int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
inline int for__sys_ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}
inline int for__sys_fstat(int fd, struct stat *st) {
    return ::fstat(fd, st);
}
#endif
