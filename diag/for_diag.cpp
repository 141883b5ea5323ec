// The status-or-report decision at the end of a failing statement, and the
// message emission: prefix, text, stack listing, log copy and the end.
#include <fcntl.h>
#include <nl_types.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "diag/for_io_decide.h"
#include "platform/for_sys.h"
#include "recio/recio.h"

for_excpt_info *for__l_excpt_info = nullptr;
int32_t for__l_exit_hand_decl = 0;
for_unit_closer for__l_close_units = nullptr;

void for__free_exception_record() {
    if (for__l_excpt_info) {
        for_excpt_info *rec = for__l_excpt_info;
        for__l_excpt_info = nullptr;
        for__free_vm(rec);
    }
}
const char *for__l_specifier_name = "";
volatile sig_atomic_t for__l_diag_return_only;
volatile sig_atomic_t for__l_report_avoid;

namespace {

constexpr size_t kGetMsgBuffer = 264;
constexpr size_t kGetMsgUnformatted = 256;
// The external catalogue: found through NLSPATH (and LANG) by this name.
constexpr char kCatalogName[] = "tarvex_rtl";
constexpr int kCatalogSet = 1;
constexpr int kCatalogPrefixBase = 450;

// Catalogue state: first-use mark, handle, built-in-texts mark.
volatile sig_atomic_t s_catalog_first_use = 1;
nl_catd s_catalog = reinterpret_cast<nl_catd>(-1);
volatile sig_atomic_t s_builtin_texts = 1;
char *s_catalog_prefix[5];

volatile sig_atomic_t s_stderr_redirected; // once-only guard of FORT0

char *copy_to_vm(const char *text) {
    const size_t n = strlen(text) + 1;
    void *p = nullptr;
    if (for__get_vm(n, &p) != 0 || !p) return nullptr;
    memcpy(p, text, n);
    return static_cast<char *>(p);
}

void catalog_open() {
    s_catalog_first_use = 0;
    s_catalog = catopen(kCatalogName, 0);
    if (s_catalog == reinterpret_cast<nl_catd>(-1)) {
        // A catalogue for the bare language ("de_DE" of "de_DE.UTF-8").
        const char *lang = for__env_value("LANG", nullptr);
        const char *dot = lang ? strchr(lang, '.') : nullptr;
        if (dot) {
            char full[kMaxEnvValue + 1];
            char bare[kMaxEnvValue + 1];
            memcpy(full, lang, strlen(lang) + 1);
            const size_t n = static_cast<size_t>(dot - lang);
            memcpy(bare, lang, n);
            bare[n] = '\0';
            setenv("LANG", bare, 1);
            s_catalog = catopen(kCatalogName, 0);
            setenv("LANG", full, 1);
        }
    }
    if (s_catalog == reinterpret_cast<nl_catd>(-1)) return;
    s_builtin_texts = 0;
    for (int i = 0; i < 5; ++i)
        s_catalog_prefix[i] =
            copy_to_vm(catgets(s_catalog, kCatalogSet, kCatalogPrefixBase + i, severity_table[i]));
}

const char *prefix_of(int severity) {
    if (severity < 0 || severity > 4) severity = 4;
    if (!s_builtin_texts && s_catalog_prefix[severity]) return s_catalog_prefix[severity];
    return severity_table[severity];
}

const char *text_of(const for_msg_row *row) {
    if (s_builtin_texts) return row->text;
    return catgets(s_catalog, kCatalogSet, row->number, row->text);
}

// Appends at most `cap - 1 - len` characters; keeps the text NUL-terminated.
size_t append_text(char *buf, size_t len, size_t cap, const char *fmt, bool formatted, va_list ap) {
    if (len + 1 >= cap) return len;
    if (formatted) {
        const int n = vsnprintf(buf + len, cap - len, fmt, ap);
        if (n < 0) {
            buf[len] = '\0';
            return len;
        }
        const size_t k = static_cast<size_t>(n);
        return k < cap - len ? len + k : cap - 1;
    }
    const size_t n = strnlen(fmt, cap - 1 - len);
    memcpy(buf + len, fmt, n);
    buf[len + n] = '\0';
    return len + n;
}

size_t append_prefix(char *buf, size_t cap, const char *prefix, int32_t number) {
    const int n = snprintf(buf, cap, prefix, number);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
}

void reopen_stderr_once() {
    if (__atomic_exchange_n(&s_stderr_redirected, 1, __ATOMIC_SEQ_CST) != 0) return;
    if (for__l_report_avoid & kReportsAvoidFiles) return;
    const char *name = for__env_value("FORT0", nullptr);
    if (!name) return;
    const int fd = for__sys_open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (fd != STDERR_FILENO) {
        for__sys_dup2(fd, STDERR_FILENO);
        for__sys_close(fd);
    }
}

} // namespace

namespace {

void write_line(const char *line, int n, size_t size) {
    if (for__l_report_avoid & kReportsAvoidStderr) return;
    if (n > 0)
        for__sys_write_all(STDERR_FILENO, line,
                           static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1);
}

} // namespace

void for__write_unit_lines(LUB *lub, const char *name) {
    char line[kMaxNameCopy + 256];
    if (lub->saved_errno != 0) {
        const int n = snprintf(line, sizeof(line), "%s%s\n", forrtl_header,
                               strerror(static_cast<int>(lub->saved_errno)));
        write_line(line, n, sizeof(line));
        lub->saved_errno = 0;
    }
    if (const char *detail = lub->saved_detail) {
        const char *slash = strrchr(name, '/');
        const char *last = slash && slash[1] ? slash + 1 : name;
        char text[kMaxNameCopy + 128];
        if (snprintf(text, sizeof(text), detail, last, static_cast<int>(lub->detail_unit),
                     static_cast<int>(lub->detail_limit)) < 0)
            text[0] = '\0';
        const int n = snprintf(line, sizeof(line), "%s%s\n", forrtl_header, text);
        write_line(line, n, sizeof(line));
        lub->saved_detail = nullptr;
    }
}

namespace {

// The environment switches of one report.
struct report_switches {
    bool debugger;
    bool disable_trace;
    bool force_trace;
};

report_switches read_report_switches() {
    return report_switches{for_check_env_name("FOR__IS_DEBUGGER_PRESENT") ||
                               for_check_env_name("FOR_DEBUGGER_IS_PRESENT"),
                           for_check_env_name("FOR_DISABLE_STACK_TRACE"),
                           for_check_env_name("FOR_FORCE_STACK_TRACE")};
}

void open_catalog_on_first_use() {
    if (s_catalog_first_use) catalog_open();
}

// The row of a message and its text; a number without a row gets the
// not-found row, whose text is always the built-in one.
const for_msg_row *find_message(int32_t number, const char **text) {
    const for_msg_row *row = for__find_msg_row(number);
    if (!row) {
        *text = for__msg_not_found.text;
        return &for__msg_not_found;
    }
    *text = text_of(row);
    return row;
}

char *get_message_buffer() {
    void *p = nullptr;
    return for__get_vm(kMsgBufferSize, &p) == 0 ? static_cast<char *>(p) : nullptr;
}

// Without a buffer only the no-buffer message goes out, naming the number.
void report_without_buffer(int32_t number) {
    const for_msg_row *nb = for__find_msg_row(kNoMessageBuffer);
    char line[256];
    int n = snprintf(line, sizeof(line), text_of(nb), number, static_cast<unsigned>(number));
    if (n < 0) n = 0;
    size_t len =
        static_cast<size_t>(n) < sizeof(line) - 1 ? static_cast<size_t>(n) : sizeof(line) - 2;
    line[len++] = '\n';
    for__sys_write_all(STDERR_FILENO, line, len);
}

// The report line: prefix, text with its arguments, line end.
void compose_report(char *buf, int severity, int32_t number, const char *text, bool formatted,
                    va_list ap) {
    size_t len = append_prefix(buf, kMsgBufferSize, prefix_of(severity), number);
    len = append_text(buf, len, kMsgBufferSize, text, formatted, ap);
    if (len + 1 < kMsgBufferSize) {
        buf[len++] = '\n';
        buf[len] = '\0';
    }
}

// Error and severe reports, those during an exception and those of messages
// 404 to 407 get a listing, unless it is switched off or a debugger is
// present; FOR_FORCE_STACK_TRACE gives every report one.
bool wants_stack_listing(const report_switches &sw, int severity, int32_t number) {
    if (sw.force_trace) return true;
    const bool exception_in_progress = for__l_excpt_info && for__l_excpt_info->in_progress;
    const int32_t low = number & 0xffff;
    if (severity >= 3 || exception_in_progress || (low >= 404 && low <= 407))
        return !sw.disable_trace && !sw.debugger;
    return false;
}

// The steps below can lead to a stack listing (the listing itself, a signal
// raised for a debugger, the unit-closing routine). The listing skips a fixed
// number of frames, so they are inlined into the emission's own frame.

[[gnu::always_inline]] inline void append_stack_listing(char *buf) {
    const for_ctx_pair *ctx = for__l_excpt_info ? for__l_excpt_info->ctx : nullptr;
    tbk_stack_trace(ctx, buf, 0);
    asm volatile("" ::: "memory");
}

// To the log file when one is named, and to standard error unless display is off.
void emit_report(const char *buf) {
    const size_t len = strnlen(buf, kMsgBufferSize);
    const char *log = for__env_value("FOR_DIAGNOSTIC_LOG_FILE", nullptr);
    if (log && !(for__l_report_avoid & kReportsAvoidFiles)) {
        const int fd = for__sys_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd >= 0) {
            for__sys_write_all(fd, buf, len);
            for__sys_close(fd);
        }
    }
    if (!for_check_env_name("FOR_DISABLE_DIAGNOSTIC_DISPLAY") &&
        !(for__l_report_avoid & kReportsAvoidStderr))
        for__sys_write_all(STDERR_FILENO, buf, len);
}

[[gnu::always_inline]] inline void stop_for_debugger(const report_switches &sw, int severity) {
    if (sw.debugger && severity == 3) for__sys_raise(SIGINT);
}

// A severe report, or any report when a core dump is asked for, ends the
// process after the unit-closing routine: by abort for a dump, else by exit
// with the message number.
[[gnu::always_inline]] inline void end_after_report(const report_switches &sw, int severity,
                                                    int32_t number) {
    if (for__l_diag_return_only) return;
    const bool abort_end = for_check_env_name("FOR_DUMP_CORE_FILE") ||
                           for_check_env_name("FOR_DUMP_CORE") ||
                           for_check_env_name("FORT_DUMP_CORE");
    if (!abort_end && severity != 4) return;

    if (for__l_close_units) for__l_close_units(0, 0);
    for__free_exception_record();
    if (sw.debugger) for__sys_raise(SIGABRT);
    if (abort_end) {
        // The handler of SIGABRT would report this end a second time.
        for__sys_set_disposition(SIGABRT, SIG_DFL);
        for__end_process(number, true);
    }
    for__end_process(number, false);
}

} // namespace

__attribute__((noinline)) void for__issue_diagnostic(int32_t number, int argc, ...) {
    const report_switches sw = read_report_switches();
    open_catalog_on_first_use();
    const char *text = nullptr;
    const int severity = find_message(number, &text)->severity;
    char *buf = get_message_buffer();
    reopen_stderr_once();
    if (!buf) {
        report_without_buffer(number);
    } else {
        va_list ap;
        va_start(ap, argc);
        compose_report(buf, severity, number, text, argc > 0, ap);
        va_end(ap);
        if (wants_stack_listing(sw, severity, number)) append_stack_listing(buf);
        emit_report(buf);
        for__free_vm(buf);
        stop_for_debugger(sw, severity);
    }
    end_after_report(sw, severity, number);
}

const char *for__get_msg(int32_t number, int argc, ...) {
    static char s_msg[kGetMsgBuffer];
    open_catalog_on_first_use();
    s_msg[0] = '\0';
    const for_msg_row *row = for__find_msg_row(number);
    if (!row) return s_msg;
    const char *text = text_of(row);
    if (strcmp(text, "place holder") == 0) return s_msg;
    if (argc > 0) {
        va_list ap;
        va_start(ap, argc);
        if (vsnprintf(s_msg, sizeof(s_msg), text, ap) < 0) s_msg[0] = '\0';
        va_end(ap);
    } else {
        const size_t n = strnlen(text, kGetMsgUnformatted);
        memcpy(s_msg, text, n);
        s_msg[n] = '\0';
    }
    return s_msg;
}

void for__message_catalog_close() {
    if (s_catalog == reinterpret_cast<nl_catd>(-1)) return;
    catclose(s_catalog);
    s_catalog = reinterpret_cast<nl_catd>(-1);
    for (char *&p : s_catalog_prefix) {
        if (p) for__free_vm(p);
        p = nullptr;
    }
    s_builtin_texts = 1;
}

#if TARVEX_IN_PROCESS_ENDS
for_end_hook for__l_end_hook = nullptr;

void for__end_process(int status, bool by_abort) {
    if (for__l_end_hook) for__l_end_hook(status, by_abort);
    if (by_abort) for__sys_abort();
    for__sys_exit(status);
}

void for__reset_diag_state() {
    for__message_catalog_close();
    s_catalog_first_use = 1;
    s_stderr_redirected = 0;
    for__l_diag_return_only = 0;
    for__l_report_avoid = 0;
    for__l_specifier_name = "";
}
#endif

for_io_decision for__io_decide(int32_t cond, int32_t status_value, const for_lub_flags *flags,
                               bool read) {
    return for_diag::decide(cond, status_value, flags, read);
}
