// Memory profiles: what save writes reads back as the same memory, a
// damaged profile is refused with its line, and a load plans only the
// bytes that differ, acting bytes only when named.
#include <gtest/gtest.h>

#include "ctl/profile.h"

namespace kov::ctl {
namespace {

// Checks three things: profile text turned into bytes and back, a profile planned against a
// module's memory, and the acting list of a command line. sample_memory feeds the round trip, and
// parsed turns text that should be good into a Profile whose values a test then looks at. A value
// stays empty where the text gives no byte, so an address left out differs from one given as 00.
MemoryImage sample_memory() {
  MemoryImage memory{};
  // 7 is odd, so the addresses up to 3FH get different bytes, and a byte saved under the wrong
  // address shows. Address 7 gives 52, which is 34H, and 8 gives 59, which is 3BH, as the text
  // checks below expect.
  for (int address = 0; address < platform::kMemorySize; ++address)
    memory[address] = static_cast<std::uint8_t>(address * 7 + 3);
  return memory;
}

// A failed parse fails the test but still returns an empty Profile, because ASSERT cannot be used
// in a function that returns a value.
Profile parsed(const std::string& text) {
  ProfileError error;
  const std::optional<Profile> profile = parse_profile(text, error);
  EXPECT_TRUE(profile) << "line " << error.line << ": " << error.message;
  return profile.value_or(Profile{});
}

TEST(ProfileTest, WhatIsSavedParsesBackToEveryByte) {
  const MemoryImage memory = sample_memory();
  const std::string text = format_profile(memory, "2026-12-25T12:00:00.000Z");
  const Profile profile = parsed(text);
  for (int address = 0; address < platform::kMemorySize; ++address) {
    ASSERT_TRUE(profile.values[address]) << address;
    EXPECT_EQ(*profile.values[address], memory[address]) << address;
  }
  EXPECT_TRUE(profile.load_acting.none()) << "the comments name no acting byte to load";
  // A person reads the names and the rule for the acting bytes in it.
  EXPECT_NE(text.find("07 = 34    # Slot number\n"), std::string::npos) << text;
  EXPECT_NE(text.find("08 = 3B    # Reset (acting)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("00 = 03    # Switches (acting)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("load-acting"), std::string::npos) << text;
}

TEST(ProfileTest, ReadsTheFormsAPersonMayWrite) {
  const Profile profile = parsed(
      "# a comment\n"
      "\n"
      "  01 = 20   # Preamble, trailing comment\n"
      "0x02=0A\n"
      "3fH = ff\n"
      "load-acting = 08, 0A\n"
      "08 = 01\r\n");
  EXPECT_EQ(profile.values[1], 0x20);
  EXPECT_EQ(profile.values[2], 0x0A);
  EXPECT_EQ(profile.values[0x3F], 0xFF);
  EXPECT_EQ(profile.values[8], 0x01);
  EXPECT_FALSE(profile.values[3]);
  EXPECT_TRUE(profile.load_acting.test(8) && profile.load_acting.test(0x0A));
  EXPECT_EQ(profile.load_acting.count(), 2u);
}

TEST(ProfileTest, ADamagedProfileIsRefusedWithItsLine) {
  const struct {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"01 = 10\n02 10\n", 2, "is not an \"ADDR = VALUE\" line"},
      {"01 = 10\n\n# c\n40 = 00\n", 4, "'40' is not a memory address"},
      {"01 = 100\n", 1, "'100' is not a byte value"},
      {"01 = \n", 1, "'' is not a byte value"},
      {"01 = 1G\n", 1, "'1G' is not a byte value"},
      {"01 = 10\n01 = 11\n", 2, "01H is given twice"},
      {"load-acting = 05\n01 = 10\n", 1, "'05' is not an acting byte"},
      {"load-acting =\n01 = 10\n", 1, "no acting byte named"},
      {"# only comments\n\n", 2, "gives no byte"},
      {"", 0, "gives no byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ProfileError error;
    EXPECT_FALSE(parse_profile(c.text, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
  }
}

TEST(ProfileTest, LoadPlansOnlyDifferencesAndActingBytesWhenNamed) {
  MemoryImage current{};
  Profile profile;
  profile.values[0] = 0x18;     // acting: Switches
  profile.values[1] = 0x20;     // differs
  profile.values[2] = 0x00;     // same as the module's
  profile.values[8] = 0x01;     // acting: Reset
  profile.values[0x10] = 0x5A;  // EEPROM, differs

  // With no acting byte named, 0 and 8 stay out although they differ, and 2 stays out as equal,
  // which leaves 1 and 10H.
  const std::vector<MemoryChange> plain = plan_load(profile, current, {});
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].address, 1);
  EXPECT_EQ(plain[1].address, 0x10);

  AddressSet named;
  named.set(0);
  named.set(8);
  // The order is now 1, 8, 10H, 0: by address, except for the switches.
  const std::vector<MemoryChange> all = plan_load(profile, current, named);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].address, 8);
  EXPECT_EQ(all.back().address, 0) << "the switches go last: they may take write enable away";
  EXPECT_EQ(change_line(all[0]), "01H (Preamble): 00 -> 20");
  EXPECT_EQ(change_line(all[2]), "10H (user EEPROM): 00 -> 5A");
}

TEST(ProfileTest, ActingListsOnTheCommandLine) {
  AddressSet addresses;
  std::string error;
  EXPECT_TRUE(parse_acting_list("00,08 0f", addresses, error)) << error;
  EXPECT_EQ(addresses.count(), 3u);
  EXPECT_TRUE(addresses.test(0x0F));
  // One bad entry refuses the whole list, as in 08,zz. 07 and 10 are memory addresses, but not of
  // acting bytes.
  for (const char* bad : {"", ",", "10", "07", "08,zz", "100"}) {
    SCOPED_TRACE(bad);
    AddressSet none;
    EXPECT_FALSE(parse_acting_list(bad, none, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace kov::ctl
