// Gives up every privilege the program was started with, once the port is
// open: installed setuid root or with a file capability for raw I/O, the
// program needs it for the one call that opens the port, and the ioperm
// grant and the ppdev descriptor both outlive the drop. Afterwards the
// program is its real user and group, with no supplementary group it did
// not have as that user, no capability and no way to gain one back.
#pragma once

#include <functional>
#include <optional>

#include "platform/error.h"

namespace kov::platform {

// Drops to the real user and group, clears the supplementary groups where
// the process may (a privileged one), clears every capability and forbids
// gaining privileges at exec; then reads the identity back. An Error when
// any step failed or the read-back still shows a privilege: the program
// must not go on.
std::optional<Error> drop_privileges();

// Runs `work` with the effective user and group set to the real ones and
// sets them back after: a file it opens is opened with the rights of the
// user who started the program, while a setuid program keeps its privilege
// for the port it opens later. Without such a privilege it simply runs
// `work`. False when the ids could not be switched (`work` did not run) or
// set back.
bool as_real_user(const std::function<void()>& work);

}  // namespace kov::platform
