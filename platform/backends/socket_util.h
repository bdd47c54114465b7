// Small helpers shared by both ends of the port bridge.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <string>

namespace kov::platform::bridge {

// Fills `address` for the socket file `path`. False, with `error` set to
// one line naming the cause and the fix, if the path does not fit
// (sun_path is about 108 bytes) or is empty.
bool make_address(const std::string& path, sockaddr_un& address, std::string& error);

// Connects a stream socket to `address` without waiting for the server:
// a server whose queue of connections is full fails at once with EAGAIN.
// The connected socket blocks, and a receive on it gives up after
// `answer_timeout_seconds`. -1 with `err` set to the errno of the failed
// call, every call checked.
int connect_to(const sockaddr_un& address, int answer_timeout_seconds, int& err);

// Sends all `size` bytes without raising SIGPIPE; false once the
// connection is broken.
bool send_all(int fd, const void* data, std::size_t size);
// Receives exactly `size` bytes; false on end of file, error or time-out.
bool receive_all(int fd, void* data, std::size_t size);

}  // namespace kov::platform::bridge
