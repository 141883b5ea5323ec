// The table of system calls of a build with TARVEX_SYS_SEAM (platform/for_sys.h);
// empty in the product build, which calls the system directly.
#include "platform/for_sys.h"

#if TARVEX_SYS_SEAM
namespace {

ssize_t direct_read(int fd, void *buf, size_t count) {
    return ::read(fd, buf, count);
}
ssize_t direct_write(int fd, const void *buf, size_t count) {
    return ::write(fd, buf, count);
}
int direct_open(const char *path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
off_t direct_lseek(int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
int direct_ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}
int direct_fstat(int fd, struct stat *st) {
    return ::fstat(fd, st);
}

} // namespace

const for_sys_calls for__sys_direct = {direct_read,  direct_write,     direct_open,
                                       direct_lseek, direct_ftruncate, direct_fstat};
// Initialised from the functions themselves, so that it is set before any
// constructor of another file can make a call.
for_sys_calls for__sys = {direct_read,  direct_write,     direct_open,
                          direct_lseek, direct_ftruncate, direct_fstat};
#endif
