// Runs a program boxed in as the system unit boxes the server, for a machine where systemd does
// not run the test: no new privileges, no capabilities (as the user nobody, when started as
// root), and a seccomp filter that lets through only the system calls of the groups named
// (systemd's @system-service, expanded by systemd-analyze), sockets of AF_INET, AF_INET6 and
// AF_UNIX only, and no memory both writable and executable. A call outside it ends the
// process with SIGSYS, as the unit's does.
// Usage: boxed_exec ALLOWED_LIST_FILE PROGRAM [ARGUMENTS...]
#include <seccomp.h>

#include <grp.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool DropPrivileges() {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) return false;
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

bool LoadFilter(const char* listFile) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter) return false;
    std::ifstream list(listFile);
    int allowed = 0;
    for (std::string name; list >> name;) {
        int call = seccomp_syscall_resolve_name(name.c_str());
        if (call == __NR_SCMP_ERROR || name == "socket" || name == "mmap" || name == "mprotect" || name == "pkey_mprotect") continue;
        allowed += seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
    }
    // Sockets of the three families; any other is refused as the unit refuses it.
    for (int family = 0; family < AF_MAX; ++family) {
        bool kept = family == AF_INET || family == AF_INET6 || family == AF_UNIX;
        seccomp_rule_add(filter, kept ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                         SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(family)));
    }
    // Memory writable and executable at once is refused; either alone is not. The protection
    // is the third argument of each of these calls.
    const scmp_datum_t both = PROT_WRITE | PROT_EXEC;
    for (int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect), SCMP_SYS(pkey_mprotect)})
        for (scmp_datum_t kind : {scmp_datum_t(0), scmp_datum_t(PROT_WRITE), scmp_datum_t(PROT_EXEC), both})
            seccomp_rule_add(filter, kind == both ? SCMP_ACT_ERRNO(EPERM) : SCMP_ACT_ALLOW, call, 1,
                             SCMP_A2(SCMP_CMP_MASKED_EQ, both, kind));
    bool loaded = allowed > 100 && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return loaded;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return std::fprintf(stderr, "usage: boxed_exec ALLOWED_LIST_FILE PROGRAM [ARGUMENTS...]\n"), 2;
    if (!DropPrivileges()) return std::perror("boxed_exec: cannot drop privileges"), 1;
    if (!LoadFilter(argv[1])) return std::fprintf(stderr, "boxed_exec: cannot load the system call filter\n"), 1;
    execv(argv[2], argv + 2);
    std::perror("boxed_exec: cannot start the program");
    return 1;
}
