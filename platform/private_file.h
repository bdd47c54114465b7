// Opens a file the programs write at a path the user names (the port
// trace, the Packet log, kovsim's ECR and air logs) so that a path planted
// by another user cannot redirect it: a symbolic link is not followed, an
// existing file must be a regular file of this user's own with no second
// name, and a new file is created readable and writable by its owner alone.
// Those files carry every text sent, and the program may run as root.
#pragma once

#include <cstdio>
#include <string>

namespace kov::platform {

enum class WriteMode { kTruncate, kAppend };

// The open file, or null with `reason` set to why it was refused
// (strerror text, or which check failed). An existing file is truncated
// only after it has passed the checks.
std::FILE* open_private_file(const std::string& path, WriteMode mode, std::string& reason);

}  // namespace kov::platform
