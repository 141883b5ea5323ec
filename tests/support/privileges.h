// Dropping the privileges of a test's child process, for the checks that
// root's permissions would defeat.
#pragma once

namespace testsupport {

constexpr int kNobody = 65534; // the unprivileged user and group

// Makes the calling process (a child) the user `uid` in the group `gid`,
// with no supplementary groups; a negative id is left as it is. Null, or the
// step that failed ("setgroups", "setgid", "setuid") with errno set.
const char *drop_privileges(int uid = kNobody, int gid = kNobody);

// The same when the process runs as root; any other user keeps its ids.
const char *drop_root();

} // namespace testsupport
