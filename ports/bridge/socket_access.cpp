/*
 * Accepts or refuses the other end of a Unix socket by user id. The client's check looks first at
 * the owner of the socket file, then at the user the kernel reports for the connected descriptor,
 * and neither may be foreign. A refusal comes back as an Error that names the user found.
 */
#include "ports/bridge/socket_access.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kov::platform::bridge {
namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr const char* kOwnSocket = "start kovsim yourself on a socket in $XDG_RUNTIME_DIR";

Error refusal(const std::string& path, const std::string& what, uid_t owner) {
  return {"refused the port bridge " + path + ": " + what + " belongs to " + describe_user(owner) +
              ", not to you",
          kOwnSocket};
}

}  // namespace

bool trusted_user(uid_t uid, uid_t self) {
  return uid == self || uid == 0;
}

bool restrict_to_owner(int fd, int& err) {
  if (::fchmod(fd, kOwnerOnly) == 0) return true;
  err = errno;
  return false;
}

bool peer_user(int fd, uid_t& uid) {
  // The kernel fixes these credentials when the connection is set up, so they do not follow a
  // later change of user.
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials)
    return false;
  uid = credentials.uid;
  return true;
}

std::optional<Error> foreign_server(const std::string& path, int fd) {
  const uid_t self = ::getuid();
  struct stat found;
  // A failed stat is no refusal in itself: the peer's credentials below then decide alone.
  if (::stat(path.c_str(), &found) == 0 && !trusted_user(found.st_uid, self))
    return refusal(path, "the socket", found.st_uid);
  uid_t server = 0;
  if (!peer_user(fd, server))
    return Error{"refused the port bridge " + path + ": cannot tell which user serves it",
                 kOwnSocket};
  if (!trusted_user(server, self)) return refusal(path, "the server on it", server);
  return std::nullopt;
}

std::string describe_user(uid_t uid) {
  if (uid == static_cast<uid_t>(-1)) return "an unknown user";
  // The entry lies in static storage that a later lookup may overwrite, so the name is copied out
  // at once.
  const passwd* entry = ::getpwuid(uid);
  if (!entry) return "user " + std::to_string(uid);
  return "user " + std::string(entry->pw_name) + " (" + std::to_string(uid) + ")";
}

}  // namespace kov::platform::bridge
