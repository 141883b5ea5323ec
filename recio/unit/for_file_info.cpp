// The line-sharing table: one record (for_file_info) per file name with a
// formatted connection, shared by every unit connected to that name.
#include "recio/unit/for_file_info.h"

#include <cstring>

#include "diag/diag.h"

namespace {

constexpr int kFileInfoChains = 521;

unsigned file_info_hash(const char *name) {
    uint32_t h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
        h ^= *p;
        h *= 16777619u;
    }
    return h % kFileInfoChains;
}

} // namespace

// One chain per hash value, each with its own lock.
struct for_file_info_chain {
    for_lock lock;
    for_file_info *head;
};
for_file_info_chain for__file_info_hash_table[kFileInfoChains];

int for__add_to_lf_table(LUB *lub) {
    if (!lub->name) return 0;
    for_file_info_chain *chain = &for__file_info_hash_table[file_info_hash(lub->name)];
    // A busy chain (an interrupted registration) only costs the sharing record.
    if (for__lock_acquire(&chain->lock, false) != 0) return 0;
    for_file_info *e = chain->head;
    while (e && strcmp(e->name, lub->name) != 0)
        e = e->next;
    if (!e) {
        void *mem = nullptr;
        void *nm = nullptr;
        const size_t n = strlen(lub->name) + 1;
        if (for__get_vm(sizeof(for_file_info), &mem) != 0 || for__get_vm(n, &nm) != 0) {
            for__free_vm(mem);
            for__lock_release(&chain->lock);
            return kNoMemory;
        }
        e = static_cast<for_file_info *>(mem);
        memset(e, 0, sizeof *e);
        e->name = static_cast<char *>(nm);
        memcpy(e->name, lub->name, n);
        e->partial_owner = -1;
        e->next = chain->head;
        chain->head = e;
    }
    ++e->refcount;
    lub->file_info = e;
    for__lock_release(&chain->lock);
    return 0;
}

void for__rm_from_lf_table(LUB *lub) {
    for_file_info *e = lub->file_info;
    if (!e) return;
    lub->file_info = nullptr;
    for_file_info_chain *chain = &for__file_info_hash_table[file_info_hash(e->name)];
    if (for__lock_acquire(&chain->lock, false) != 0) return;
    if (--e->refcount <= 0) {
        for_file_info **pp = &chain->head;
        while (*pp && *pp != e)
            pp = &(*pp)->next;
        if (*pp) *pp = e->next;
        for__free_vm(e->name);
        for__free_vm(e);
    }
    for__lock_release(&chain->lock);
}

#if TARVEX_IN_PROCESS_ENDS
// Called after every unit has been undone, which empties the table.
void for__reset_file_info() {
    for (for_file_info_chain &c : for__file_info_hash_table) {
        c.lock.held = 0;
        c.lock.depth = 0;
    }
}
#endif
