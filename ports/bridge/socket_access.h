// Who may be at the other end of a port bridge socket: the user who runs
// the program, or root. Everything a user types and every file it sends
// crosses the socket, and whoever serves it drives the port, so neither
// end talks to another user. The server's socket file is its owner's
// alone and it turns away a client of another user; the client refuses a
// socket, or a server, of another user.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/error.h"

namespace kov::platform::bridge {

// The user itself or root.
bool trusted_user(uid_t uid, uid_t self);

// Makes a socket not yet bound readable and writable by its owner alone,
// so that the file bind creates is mode 0600 whatever the umask. False with
// `err` set to the errno.
bool restrict_to_owner(int fd, int& err);

// The user of the process at the other end of a connected socket; false
// when its credentials cannot be read.
bool peer_user(int fd, uid_t& uid);

// For the client: nullopt when the socket file at `path` and the server on
// the connected `fd` belong to the real user or root; else why not.
std::optional<Error> foreign_server(const std::string& path, int fd);

// "user NAME (UID)", or "user UID" when the name is unknown.
std::string describe_user(uid_t uid);

}  // namespace kov::platform::bridge
