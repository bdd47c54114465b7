#include "platform/privilege.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kov::platform {
namespace {

constexpr const char* kFix = "check how the program is installed: see Access in the README";

struct Capabilities {
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool read_capabilities(Capabilities& caps) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, caps.data) == 0;
}

bool has_effective(const Capabilities& caps, int capability) {
  return (caps.data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
}

bool holds_any(const Capabilities& caps) {
  for (const auto& word : caps.data)
    if (word.effective || word.permitted || word.inheritable) return true;
  return false;
}

Error failed(const std::string& step, int err) {
  return {"cannot drop privileges: " + step + ": " + std::strerror(err), kFix};
}

// Removes every capability from the bounding set, so that no exec can
// bring one back; only possible while CAP_SETPCAP is held.
void drop_bounding_set() {
  for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap) >= 0; ++cap) ::prctl(PR_CAPBSET_DROP, cap);
}

std::optional<Error> clear_capabilities() {
  // The ambient set is unknown to kernels before 4.3; there it is empty.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    return failed("clear the ambient capabilities", errno);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  Capabilities none;
  if (::syscall(SYS_capset, &header, none.data) != 0)
    return failed("clear the capabilities", errno);
  return std::nullopt;
}

// What the read-back still shows of a privilege, or empty.
std::string remaining_privilege(uid_t uid, gid_t gid, bool groups_cleared) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0)
    return "the user and group cannot be read back";
  if (ruid != uid || euid != uid || suid != uid) return "the user is not the real user alone";
  if (rgid != gid || egid != gid || sgid != gid) return "the group is not the real group alone";
  if (groups_cleared && ::getgroups(0, nullptr) != 0) return "supplementary groups remain";
  Capabilities caps;
  if (!read_capabilities(caps)) return "the capabilities cannot be read back";
  if (holds_any(caps)) return "capabilities remain";
  if (uid != 0 && ::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0)
    return "root can be regained";
  return {};
}

}  // namespace

std::optional<Error> drop_privileges() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  Capabilities caps;
  if (!read_capabilities(caps)) return failed("read the capabilities", errno);
  // Clearing the groups takes a privilege; without one the groups are the
  // user's own (the lp group of a ppdev user among them) and stay.
  const bool groups_cleared = ::geteuid() == 0 || has_effective(caps, CAP_SETGID);
  if (groups_cleared && ::setgroups(0, nullptr) != 0)
    return failed("clear the supplementary groups", errno);
  if (has_effective(caps, CAP_SETPCAP)) drop_bounding_set();
  if (::setresgid(gid, gid, gid) != 0) return failed("set the real group", errno);
  if (::setresuid(uid, uid, uid) != 0) return failed("set the real user", errno);
  if (auto error = clear_capabilities()) return error;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failed("forbid new privileges", errno);
  if (const std::string left = remaining_privilege(uid, gid, groups_cleared); !left.empty())
    return Error{"cannot drop privileges: " + left, kFix};
  return std::nullopt;
}

bool as_real_user(const std::function<void()>& work) {
  const uid_t real_uid = ::getuid();
  const uid_t effective_uid = ::geteuid();
  const gid_t real_gid = ::getgid();
  const gid_t effective_gid = ::getegid();
  if (real_uid == effective_uid && real_gid == effective_gid) {
    work();
    return true;
  }
  // The group first, while the user may still change it.
  if (::setegid(real_gid) != 0) return false;
  if (::seteuid(real_uid) != 0) {
    (void)::setegid(effective_gid);
    return false;
  }
  work();
  const int work_errno = errno;
  const bool restored = ::seteuid(effective_uid) == 0 && ::setegid(effective_gid) == 0;
  errno = work_errno;
  return restored;
}

}  // namespace kov::platform
