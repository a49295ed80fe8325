#include "WorkerSandbox.h"

#include <errno.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define VELMARIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMARIN_ASAN 1
#endif
#endif

namespace service {
namespace {

struct FilterRelease {
  void operator()(void* filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterRelease>;

std::string Failed(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// What reading pictures and searching them for codes needs, on ZXing's and Qt's threads too.
constexpr int kAllowed[] = {
    // its pipes and the log
    SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(poll),
    SCMP_SYS(ppoll), SCMP_SYS(close),
    // memory
    SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect),
    SCMP_SYS(madvise),
    // threads
    SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sigaltstack),
    SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(getpid), SCMP_SYS(gettid),
    SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigreturn),
    SCMP_SYS(restart_syscall), SCMP_SYS(getrandom),
    // each Qt thread's wake-up counter: Qt's image conversions start threads of their own
    SCMP_SYS(eventfd2),
    // time
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
    SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep),
    // the end, also by abort()
    SCMP_SYS(exit), SCMP_SYS(exit_group)};

}  // namespace

#ifdef VELMARIN_ASAN
std::string LimitAddressSpace(std::size_t) {
  return {};
}
bool AddressSpaceLimited() {
  return false;
}
#else
std::string LimitAddressSpace(std::size_t mib) {
  const rlim_t bytes = rlim_t(mib) << 20;
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return Failed("setrlimit(RLIMIT_AS)", errno);
  return {};
}
bool AddressSpaceLimited() {
  return true;
}
#endif

std::string ForbidNewPrivileges() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return Failed("prctl(PR_SET_NO_NEW_PRIVS)", errno);
  return {};
}

std::string ConfineToDecoding() {
  const Filter filter(seccomp_init(SCMP_ACT_KILL_PROCESS));
  if (!filter) return "seccomp_init failed";
  int rc = 0;
  const auto allow = [&](int call, auto... conditions) {
    if (rc == 0)
      rc = seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, sizeof...(conditions),
                            conditions...);
  };
  for (const int call : kAllowed) allow(call);
  // New threads, never new processes. glibc tries clone3 first, whose flags a filter cannot
  // see; told it is missing, it falls back to clone.
  allow(SCMP_SYS(clone), scmp_arg_cmp{0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD});
  if (rc == 0) rc = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  // Threads name themselves; abort() signals its own process.
  allow(SCMP_SYS(prctl), scmp_arg_cmp{0, SCMP_CMP_EQ, PR_SET_NAME, 0});
  const auto self = scmp_datum_t(::getpid());
  allow(SCMP_SYS(tgkill), scmp_arg_cmp{0, SCMP_CMP_EQ, self, 0});
  allow(SCMP_SYS(kill), scmp_arg_cmp{0, SCMP_CMP_EQ, self, 0});
  if (rc != 0) return Failed("seccomp_rule_add", -rc);
  rc = seccomp_load(filter.get());
  if (rc != 0) return Failed("seccomp_load", -rc);
  return {};
}

}  // namespace service
