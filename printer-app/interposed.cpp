// printer-app/interposed.cpp - checks that libpappl's calls reach the functions the application takes the place of
#include "printer-app/interposed.h"

#include <link.h>

#include <cstdint>
#include <cstring>

namespace om::app {
namespace {

// A half-open address interval, `from` included and `to` excluded.
struct Range {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
};

// Filled in by Visit as dl_iterate_phdr goes through the loaded objects; `slots` may hold several
// entries for one function, one per relocation that names it.
struct Found {
    std::vector<Range> program;   // the main program's loaded segments
    const dl_phdr_info* pappl = nullptr;
    std::string papplName;
    std::string version;
    std::vector<std::pair<std::string, std::uintptr_t>> slots;   // function, bound address
};

// Whether the address lies in any loaded segment of the main program.
bool InProgram(const Found& found, std::uintptr_t address) {
    for (const Range& r : found.program) {
        if (address >= r.from && address < r.to) return true;
    }
    return false;
}

bool Wanted(const char* name) {
    for (const Interposed& f : kInterposed) {
        if (std::strcmp(f.name, name) == 0) return true;
    }
    return false;
}

// The version in the library's "PAPPL/x.y.z" server string.
std::string VersionIn(const dl_phdr_info* info) {
    // Searches only loadable segments that are readable and not writable, in memory, for the mark,
    // and keeps up to 16 digits and dots after it: "PAPPL/1.3.1" gives "1.3.1".
    static constexpr char kMark[] = "PAPPL/";
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0 || (ph.p_flags & PF_R) == 0) continue;
        const char* start = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
        const char* end = start + ph.p_memsz;
        for (const char* at = start; at < end;) {
            const void* hit = ::memmem(at, static_cast<std::size_t>(end - at), kMark, sizeof kMark - 1);
            if (hit == nullptr) break;
            const char* v = static_cast<const char*>(hit) + sizeof kMark - 1;
            std::string version;
            while (v < end && ((*v >= '0' && *v <= '9') || *v == '.') && version.size() < 16) version += *v++;
            // A mark followed by nothing usable, or by a leading '.', is passed over.
            if (!version.empty() && version.front() != '.') return version;
            // The search goes on after the characters read, so the same mark is not found again.
            at = v;
        }
    }
    return "";
}

// The bound slots of libpappl's relocations naming the functions.
void ReadSlots(const dl_phdr_info* info, Found& found) {
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        }
    }
    if (dynamic == nullptr) return;
    // Dynamic entries may hold addresses already relocated or offsets from the load base; a value
    // below the base is taken as an offset and the base is added.
    const auto at = [&](ElfW(Addr) p) { return p < info->dlpi_addr ? p + info->dlpi_addr : p; };
    const ElfW(Sym)* symbols = nullptr;
    const char* strings = nullptr;
    const ElfW(Rela)* rela = nullptr;
    const ElfW(Rela)* plt = nullptr;
    std::size_t relaSize = 0, pltSize = 0;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
            case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(at(d->d_un.d_ptr)); break;
            case DT_STRTAB: strings = reinterpret_cast<const char*>(at(d->d_un.d_ptr)); break;
            case DT_RELA: rela = reinterpret_cast<const ElfW(Rela)*>(at(d->d_un.d_ptr)); break;
            case DT_RELASZ: relaSize = d->d_un.d_val; break;
            case DT_JMPREL: plt = reinterpret_cast<const ElfW(Rela)*>(at(d->d_un.d_ptr)); break;
            case DT_PLTRELSZ: pltSize = d->d_un.d_val; break;
            default: break;
        }
    }
    if (symbols == nullptr || strings == nullptr) return;
    // Both the general relocations and the PLT relocations are read, since a call may be bound
    // through a slot of either table.
    for (const auto& [table, size] : {std::pair{rela, relaSize}, std::pair{plt, pltSize}}) {
        if (table == nullptr) continue;
        for (std::size_t i = 0; i < size / sizeof(ElfW(Rela)); ++i) {
            const std::size_t symbol = ELF64_R_SYM(table[i].r_info);
            // Symbol 0 is the null symbol, which names no function.
            if (symbol == 0) continue;
            const char* name = strings + symbols[symbol].st_name;
            if (!Wanted(name)) continue;
            // The word the loader stored at the relocation's target: the address the call is bound
            // to.
            const auto slot = *reinterpret_cast<const std::uintptr_t*>(info->dlpi_addr + table[i].r_offset);
            found.slots.emplace_back(name, slot);
        }
    }
}

// Returning 0 lets dl_iterate_phdr go on to the next object.
int Visit(dl_phdr_info* info, std::size_t, void* data) {
    auto& found = *static_cast<Found*>(data);
    const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    // Only while no program ranges are known is an unnamed object taken as the main program; later
    // unnamed objects go on to the libpappl test.
    if (found.program.empty() && name.empty()) {   // the first object is the main program
        for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& ph = info->dlpi_phdr[i];
            if (ph.p_type == PT_LOAD) found.program.push_back({info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz});
        }
        return 0;
    }
    // Only the first object whose path contains "/libpappl.so" is read.
    if (found.papplName.empty() && name.find("/libpappl.so") != std::string::npos) {
        found.papplName = name;
        found.version = VersionIn(info);
        ReadSlots(info, found);
    }
    return 0;
}

}  // namespace

InterposedCheck CheckInterposed() {
    Found found;
    ::dl_iterate_phdr(Visit, &found);
    InterposedCheck check;
    check.pappl = found.papplName;
    check.version = found.version;
    for (const Interposed& f : kInterposed) {
        // A function is reached only when at least one slot names it and every such slot lands in
        // the program: one slot in the executable and another in libpappl counts as missed, and so
        // does a function with no slot.
        bool any = false;
        bool all = true;
        for (const auto& [name, slot] : found.slots) {
            if (name != f.name) continue;
            any = true;
            all = all && InProgram(found, slot);
        }
        (any && all ? check.reached : check.missed).push_back(f.name);
    }
    return check;
}

bool LogInterposed(pappl_system_t* system, const InterposedCheck& check) {
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Running on PAPPL %s (%s), built with PAPPL %s.",
             check.version.empty() ? "of unknown version" : check.version.c_str(),
             check.pappl.empty() ? "libpappl not found" : check.pappl.c_str(), OM_PAPPL_BUILD_VERSION);
    std::string reached;
    for (const std::string& name : check.reached) reached += (reached.empty() ? "" : ", ") + name;
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Functions taken the place of, reached from libpappl: %s.",
             reached.empty() ? "none" : reached.c_str());
    bool safe = true;
    for (const std::string& name : check.missed) {
        // The kInterposed entry is looked up by name for its release, file, fault and safety flag.
        for (const Interposed& f : kInterposed) {
            if (name != f.name) continue;
            papplLog(system, f.safety ? PAPPL_LOGLEVEL_FATAL : PAPPL_LOGLEVEL_ERROR,
                     "libpappl does not call this application's %s (%s, for PAPPL %s: %s); %s", f.name, f.where,
                     f.release, f.why, f.safety ? "the server does not start." : "that fault is not worked around.");
            // A missed function without the safety flag is logged as an error but leaves the
            // result true.
            safe = safe && !f.safety;
        }
    }
    return safe;
}

}  // namespace om::app
