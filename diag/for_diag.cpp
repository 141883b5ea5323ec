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
#include "platform/for_sys.h"
#include "recio/recio.h"

const char *for__l_specifier_name = "";
volatile sig_atomic_t for__l_diag_return_only;
volatile sig_atomic_t for__l_report_avoid;

namespace {

constexpr size_t kMaxNameCopy = 4146;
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

void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t k = for__sys_write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
}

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
    const int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (fd != STDERR_FILENO) {
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
}

void free_exception_record() {
    if (for__l_excpt_info) {
        for_excpt_info *rec = for__l_excpt_info;
        for__l_excpt_info = nullptr;
        for__free_vm(rec);
    }
}

__attribute__((noinline)) void cleanup(int stage, LUB *lub) {
    switch (stage) {
    case kCleanNone:
        break;
    case kCleanRelease:
        if (lub) for__release_lun(static_cast<int32_t>(lub->lun));
        break;
    case kCleanUndoOpen:
        if (lub) {
            for__undo_connection(lub);
            for__release_lun(static_cast<int32_t>(lub->lun));
        }
        break;
    case kCleanClose:
        // A close that fails leaves the unit held and connected; the failing
        // statement's own condition is the one reported, so just let go of it.
        if (lub && for__close_default(lub, 1) != 0) {
            for__undo_connection(lub);
            for__release_lun(static_cast<int32_t>(lub->lun));
        }
        break;
    default:
        for__issue_diagnostic(kInternalCheck, 2, "for_diag.cpp", __LINE__);
        // Not a tail position: the first listed frame must be this function.
        asm volatile("" ::: "memory");
        break;
    }
}

void write_line(const char *line, int n, size_t size) {
    if (for__l_report_avoid & kReportsAvoidStderr) return;
    if (n > 0)
        write_all(STDERR_FILENO, line,
                  static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1);
}

// The system's text for the unit's saved system error, then what else is
// wrong in plain words (naming the file by the last part of its name), each
// on a line of its own; both are cleared.
void write_lines_before_report(LUB *lub, const char *name) {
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

bool in_end_class(int32_t cond, bool read) {
    return cond == kCondEndOfFile || cond == kEndOfFileDuringRead ||
           cond == kEndOfFileEncountered || (cond == kTooManyRecords && read);
}

bool in_eor_class(int32_t cond) {
    return cond == kCondEndOfRecord || cond == kEndOfRecordDuringRead ||
           cond == kEndOfRecordEncountered;
}

inline for_io_decision decide(int32_t cond, int32_t status_value, const for_lub_flags *flags,
                              bool read) {
    if (!flags) return {false, cond};
    const bool end_class = in_end_class(cond, read);
    const bool eor_class = in_eor_class(cond);
    if (flags->err_handling && !end_class && !eor_class) return {true, status_value};
    if (flags->cvt_tolerance && cond == kOutputConversion) return {true, status_value};
    if (flags->end_handling && end_class) return {true, kCondEndOfFile};
    if (flags->eor_handling && eor_class) return {true, kCondEndOfRecord};
    return {false, cond};
}

} // namespace

for_io_decision for__io_decide(int32_t cond, int32_t status_value, const for_lub_flags *flags,
                               bool read) {
    return decide(cond, status_value, flags, read);
}

__attribute__((noinline)) int32_t for__io_return(int stage, int32_t cond, int32_t status_value,
                                                 LUB *lub) {
    // The clean-up may free the name, so the report works from a copy.
    char name[kMaxNameCopy + 1];
    int32_t unit = 0;
    const char *src = lub ? lub->name : nullptr;
    if (src && src[0]) {
        const size_t n = strnlen(src, kMaxNameCopy);
        memcpy(name, src, n);
        name[n] = '\0';
    } else {
        const char *unknown = for__get_msg(kUnknownText, 0);
        snprintf(name, sizeof(name), "\"%s\"", unknown);
    }
    if (lub) unit = static_cast<int32_t>(lub->lun);

    if (lub && lub->file_info && cond != kOutputConversion) lub->file_info->read_marks = 0;

    const for_io_decision d = decide(cond, status_value, lub ? &lub->flags : nullptr,
                                     lub && for__is_read_kind(lub->stmt_kind));
    if (d.handled) {
        lub->saved_errno = 0;
        lub->saved_detail = nullptr;
        cleanup(stage, lub);
        return d.status;
    }

    if (lub) write_lines_before_report(lub, name);
    cleanup(stage, lub);
    if ((cond & 0xffff) == kSpecifierValue103 || (cond & 0xffff) == kSpecifierValue104)
        for__issue_diagnostic(cond, 3, for__l_specifier_name, unit, name);
    else if ((cond & 0xffff) == kInternalCheck)
        // Its text takes a module name and a line, not a unit and a file.
        for__issue_diagnostic(cond, 2, "for_diag.cpp", __LINE__);
    else
        for__issue_diagnostic(cond, 2, unit, name);
    // Not a tail position: the first listed frame must be this function.
    asm volatile("" ::: "memory");
    return cond;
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
    write_all(STDERR_FILENO, line, len);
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
        const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd >= 0) {
            write_all(fd, buf, len);
            close(fd);
        }
    }
    if (!for_check_env_name("FOR_DISABLE_DIAGNOSTIC_DISPLAY") &&
        !(for__l_report_avoid & kReportsAvoidStderr))
        write_all(STDERR_FILENO, buf, len);
}

[[gnu::always_inline]] inline void stop_for_debugger(const report_switches &sw, int severity) {
    if (sw.debugger && severity == 3) raise(SIGINT);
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

    for__exit_handler(0, 0);
    free_exception_record();
    if (sw.debugger) raise(SIGABRT);
    if (abort_end) {
        // The handler of SIGABRT would report this end a second time.
        signal(SIGABRT, SIG_DFL);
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
void for__reset_diag_state() {
    for__message_catalog_close();
    s_catalog_first_use = 1;
    s_stderr_redirected = 0;
    for__l_diag_return_only = 0;
    for__l_report_avoid = 0;
    for__l_specifier_name = "";
}
#endif
