// Test support for reports and signals: runs a body in a forked child with
// its standard output and error captured (support/child.h), and reads the
// stack listing back.
#pragma once

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/child.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace diagtest {

// Every variable that changes what a report looks like; children start
// without them so that the caller's environment cannot leak into a test.
inline const char *const kReportVariables[] = {
    "FOR__IS_DEBUGGER_PRESENT",
    "FOR_DEBUGGER_IS_PRESENT",
    "FOR_DISABLE_STACK_TRACE",
    "FOR_FORCE_STACK_TRACE",
    "FOR_DIAGNOSTIC_LOG_FILE",
    "FOR_DISABLE_DIAGNOSTIC_DISPLAY",
    "FOR_DUMP_CORE_FILE",
    "FOR_DUMP_CORE",
    "FORT_DUMP_CORE",
    "FORT0",
    "FOR_IGNORE_EXCEPTIONS",
    "FOR_DUMP_EXCEPTION_INFO",
    "FOR_ENABLE_VERBOSE_STACK_TRACE",
    "TBK_ENABLE_VERBOSE_STACK_TRACE",
    "NLSPATH",
};

using testsupport::ChildResult;

// Runs `body` in a child; the child ends with status 0 when the body returns.
inline ChildResult RunInChild(const std::function<void()> &body,
                              const std::vector<std::pair<std::string, std::string>> &env = {}) {
    testsupport::ChildOptions opt;
    opt.body = body;
    opt.unset.assign(std::begin(kReportVariables), std::end(kReportVariables));
    opt.env = env;
    return testsupport::run_child(opt);
}

inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

inline const std::string kBriefHeader =
    "Image              PC                Routine            Line        Source             ";

// PCs of the brief frame lines that follow the header line.
inline std::vector<uint64_t> FramePcs(const std::string &err) {
    std::vector<uint64_t> pcs;
    bool in_listing = false;
    for (const std::string &line : Lines(err)) {
        if (line == kBriefHeader) {
            in_listing = true;
            continue;
        }
        if (in_listing && line.size() >= 35)
            pcs.push_back(std::strtoull(line.substr(19, 16).c_str(), nullptr, 16));
    }
    return pcs;
}

// The function symbol (from the program file's symbol table) that holds a
// code address: where it starts and its name. Lets a test tell which routine
// a listed frame belongs to although the program exports no names.
struct FunctionSymbol {
    uintptr_t start = 0; // 0 when no function of the program holds the address
    std::string name;
};

inline FunctionSymbol FunctionAt(uintptr_t pc) {
    FunctionSymbol found;
    int fd = open("/proc/self/exe", O_RDONLY);
    if (fd < 0) return found;
    struct stat st;
    fstat(fd, &st);
    void *map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return found;
    const auto *base = static_cast<const unsigned char *>(map);
    const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(base);
    const auto *sh = reinterpret_cast<const Elf64_Shdr *>(base + eh->e_shoff);
    // The load bias of a position-independent program: where its first
    // loadable segment went.
    uintptr_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            *static_cast<uintptr_t *>(data) = info->dlpi_addr;
            return 1; // the first object is the program itself
        },
        &bias);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_SYMTAB) continue;
        const auto *sym = reinterpret_cast<const Elf64_Sym *>(base + sh[i].sh_offset);
        const char *strtab = reinterpret_cast<const char *>(base + sh[sh[i].sh_link].sh_offset);
        const size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < n; ++k) {
            if (ELF64_ST_TYPE(sym[k].st_info) != STT_FUNC || sym[k].st_value == 0) continue;
            const uintptr_t lo = bias + sym[k].st_value;
            if (pc >= lo && pc < lo + sym[k].st_size) found = {lo, strtab + sym[k].st_name};
        }
    }
    munmap(map, static_cast<size_t>(st.st_size));
    return found;
}

inline uintptr_t FunctionStart(uintptr_t pc) {
    return FunctionAt(pc).start;
}

inline uintptr_t Addr(const void *fn) {
    return reinterpret_cast<uintptr_t>(fn);
}

} // namespace diagtest
