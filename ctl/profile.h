// A memory profile: the module's 64 bytes as a text file a person can read
// and edit, one "ADDR = VALUE" line per byte (both hexadecimal) with the
// setting's name as a comment. "#" starts a comment anywhere on a line. A
// line "load-acting = 08 0A" names acting bytes the profile loads as well.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/memory_map.h"
#include "protocol/packet_format.h"

namespace kov::ctl {

struct Profile {
  // The value each line gives; unset where the profile has no line.
  std::array<std::optional<std::uint8_t>, platform::kMemorySize> values{};
  // The acting bytes a "load-acting" line names.
  AddressSet load_acting;
};

struct ProfileError {
  int line;  // 1-based
  std::string message;
};

// The profile text of a whole memory; `saved_at` goes into its first line.
std::string format_profile(const MemoryImage& memory, std::string_view saved_at);

// The profile in `text`, or the first line that does not parse.
std::optional<Profile> parse_profile(std::string_view text, ProfileError& error);

// Addresses as the command line and the profile write them: hexadecimal,
// separated by commas or blanks ("08,0A"). Only acting bytes may be named.
// False with `error` set on anything else.
bool parse_acting_list(std::string_view text, AddressSet& addresses, std::string& error);

struct MemoryChange {
  int address;
  std::uint8_t from;
  std::uint8_t to;
};

// What loading the profile onto a module holding `current` changes: every
// byte the profile gives that differs, except acting bytes not named in
// `load_acting` (the profile's own names are added by the caller). In the
// order to write them: 00H last, since a new Switches value may take write
// enable away from the writes after it.
std::vector<MemoryChange> plan_load(const Profile& profile, const MemoryImage& current,
                                    const AddressSet& load_acting);

// "ADDR (Name): OLD -> NEW", the line a change is shown with.
std::string change_line(const MemoryChange& change);

}  // namespace kov::ctl
