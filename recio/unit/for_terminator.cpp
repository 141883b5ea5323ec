// FOR_FMT_TERMINATOR: the line terminator of formatted connections, chosen
// for all units or for a list of unit numbers and ranges, read once per
// process.
#include "recio/unit/for_terminator.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "diag/diag.h"

namespace {

pthread_once_t g_terminator_once = PTHREAD_ONCE_INIT;
for_terminator_rule g_terminator;

__attribute__((noinline)) void read_terminator_option() {
    memset(&g_terminator, 0, sizeof g_terminator);
    const char *v = getenv("FOR_FMT_TERMINATOR");
    if (!v) return;
    for_terminator_rule rule;
    if (for__parse_terminator(v, &rule)) {
        g_terminator = rule;
    } else {
        for__issue_diagnostic(kTerminatorIgnored, 0);
        // Not a tail position: the first listed frame must be this function.
        asm volatile("" ::: "memory");
    }
}

// Matches LF, CR or CRLF at *p; advances *p and returns the record type, or 0.
uint8_t parse_terminator_word(const char **p) {
    if (strncmp(*p, "CRLF", 4) == 0) {
        *p += 4;
        return kRecStreamCRLF;
    }
    if (strncmp(*p, "CR", 2) == 0) {
        *p += 2;
        return kRecStreamCR;
    }
    if (strncmp(*p, "LF", 2) == 0) {
        *p += 2;
        return kRecStreamLF;
    }
    return 0;
}

bool parse_unit_number(const char **p, int32_t *out) {
    const char *s = *p;
    if (*s < '0' || *s > '9') return false;
    int64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s - '0');
        if (v > INT32_MAX) return false;
        ++s;
    }
    *p = s;
    *out = static_cast<int32_t>(v);
    return true;
}

bool parse_unit_list(const char *p, for_terminator_rule *rule) {
    for (;;) {
        if (rule->nranges == 64) return false;
        for_terminator_range r{};
        if (!parse_unit_number(&p, &r.lo)) return false;
        r.hi = r.lo;
        if (*p == '-') {
            ++p;
            if (!parse_unit_number(&p, &r.hi) || r.hi < r.lo) return false;
        }
        rule->ranges[rule->nranges++] = r;
        if (*p == '\0') return true;
        if (*p != ',') return false;
        ++p;
    }
}

} // namespace

// Forms: "X" for all connections, or an optional default part "X;" followed
// by an optional exception part "X:list", where X is LF, CR or CRLF and the
// list holds up to 64 unit numbers or ranges a-b separated by commas.
bool for__parse_terminator(const char *value, for_terminator_rule *out) {
    memset(out, 0, sizeof *out);
    const char *p = value;
    const uint8_t first = parse_terminator_word(&p);
    if (!first) return false;
    if (*p == '\0') {
        out->default_type = first;
        return true;
    }
    if (*p == ';') {
        out->default_type = first;
        ++p;
        if (*p == '\0') return true;
        const uint8_t second = parse_terminator_word(&p);
        if (!second || *p != ':') return false;
        out->except_type = second;
        return parse_unit_list(p + 1, out);
    }
    if (*p == ':') {
        out->except_type = first;
        return parse_unit_list(p + 1, out);
    }
    return false;
}

uint8_t for__terminator_type_for(const for_terminator_rule *rule, int64_t lun) {
    for (int32_t i = 0; i < rule->nranges; ++i)
        if (lun >= rule->ranges[i].lo && lun <= rule->ranges[i].hi) return rule->except_type;
    return rule->default_type;
}

void for__set_terminator_option(LUB *lub) {
    pthread_once(&g_terminator_once, read_terminator_option);
    const uint8_t type = for__terminator_type_for(&g_terminator, lub->lun);
    if (type) {
        lub->record_type = type;
        lub->carriage_control = kCcNone;
    }
}

#if TARVEX_IN_PROCESS_ENDS
void for__reset_terminator_option() {
    g_terminator_once = PTHREAD_ONCE_INIT;
    memset(&g_terminator, 0, sizeof g_terminator);
}
#endif
