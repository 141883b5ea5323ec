// The table of system calls of a build with TARVEX_SYS_SEAM (platform/for_sys.h);
// empty in the product build, which calls the system directly.
#include "platform/for_sys.h"

#if TARVEX_SYS_SEAM
namespace {

#define TARVEX_SYS_DIRECT(ret, name, params, args)                                                 \
    ret direct_##name params {                                                                     \
        return ::name args;                                                                        \
    }
TARVEX_SYS_CALLS(TARVEX_SYS_DIRECT)
#undef TARVEX_SYS_DIRECT

} // namespace

#define TARVEX_SYS_ENTRY(ret, name, params, args) direct_##name,
const for_sys_calls for__sys_direct = {TARVEX_SYS_CALLS(TARVEX_SYS_ENTRY)};
// Initialised from the functions themselves, so that it is set before any
// constructor of another file can make a call.
for_sys_calls for__sys = {TARVEX_SYS_CALLS(TARVEX_SYS_ENTRY)};
#undef TARVEX_SYS_ENTRY
#endif
