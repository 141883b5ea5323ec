/*
 * Sheds root's rights in a fixed order, supplementary groups, then group, then user, because after
 * setuid the process could no longer change its groups.
 */
#include "support/privileges.h"

#include <grp.h>
#include <unistd.h>

namespace testsupport {

const char *drop_privileges(int uid, int gid) {
    if (gid >= 0) {
        if (setgroups(0, nullptr) != 0) return "setgroups";
        if (setgid(static_cast<gid_t>(gid)) != 0) return "setgid";
    }
    if (uid >= 0 && setuid(static_cast<uid_t>(uid)) != 0) return "setuid";
    return nullptr;
}

const char *drop_root() {
    return geteuid() == 0 ? drop_privileges() : nullptr;
}

} // namespace testsupport
