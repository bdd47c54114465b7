// Choosing the backend from KOV_LPT and KOV_TRACE.
#include "programs/select_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "app/bringup_check.h"
#include "app/settings.h"
#include "tests/support/fake_clock.h"

namespace kov::programs {

using testing::FakeClock;
using testing::FakeMicrosecondClock;
namespace {

// Tests run with whatever privilege the machine gives them and keep it.
const PrivilegeDrop kNoDrop = [] { return std::optional<platform::Error>(); };

// Searching backwards from position 0 can match only at the start, so this is a prefix test that
// does not scan the text. A prefix longer than the text gives false.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(SelectBackend, SimulatedModuleByDefault) {
  // An unset variable and an empty one mean the same as "sim".
  struct Case {
    const char* name;
    const char* kov_lpt;
  } cases[] = {{"unset", nullptr}, {"empty", ""}, {"sim", "sim"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clocks are declared before the backend, so they are destroyed after it. Keep this order
    // here and in the other tests.
    FakeClock clock;
    FakeMicrosecondClock trace_clock;
    platform::Error error;
    auto backend =
        open_backend(c.kov_lpt, nullptr, nullptr, 0x278, clock, trace_clock, error, kNoDrop);
    // Stops the test on a null backend, which the lines below would dereference.
    ASSERT_TRUE(backend) << platform::describe(error);
    EXPECT_EQ(backend->name, "simulated module");
    ASSERT_TRUE(backend->sim);
    // It answers at the base it was given.
    backend->port->write_port(0x27A, 0x34);
    // 0x27A is the control port, base 0x278 + 2. The value 0x34 has bit 2 set, which is the INIT
    // line, and raising it takes the module out of reset. The status port, base + 1, then shows
    // bits 4 and 5 high.
    EXPECT_FALSE(backend->sim->in_reset());
    EXPECT_EQ(backend->port->read_port(0x279) & 0x30, 0x30);
  }
}

// Each refusal has to give a null backend and an error that prints as a single line with both the
// cause and a hint for the user.
TEST(SelectBackend, RefusalsNameTheCauseAndTheFix) {
  struct Case {
    const char* name;
    const char* kov_lpt;
    const char* kov_trace;
    // Only the start is compared, since some messages go on with the system's own error text.
    std::string expected_start;
    const char* also_contains;
  } cases[] = {
      {"unknown backend", "parport0", nullptr, "kovdemo: KOV_LPT=parport0 names no port backend",
       "bridge:PATH"},
      {"sim with a suffix", "simx", nullptr, "kovdemo: KOV_LPT=simx names no port backend",
       "ppdev:/dev/parportN"},
      {"upper case is another word", "SIM", nullptr, "kovdemo: KOV_LPT=SIM", "use sim"},
      {"ppdev without a device", "ppdev:", nullptr, "kovdemo: KOV_LPT=ppdev: names no device",
       "ppdev:/dev/parport0"},
      {"missing ppdev device", "ppdev:/nonexistent/parport7", nullptr,
       "kovdemo: cannot open /nonexistent/parport7: ", "No such file"},
      {"bridge without a path", "bridge:", nullptr, "kovdemo: KOV_LPT=bridge: names no socket",
       "bridge:/"},
      {"nobody listening", "bridge:/nonexistent/kov.sock", nullptr,
       "kovdemo: cannot connect to the port bridge /nonexistent/kov.sock: ", "kovsim"},
      {"path too long for a socket", nullptr, nullptr, "", ""},
      {"unwritable trace", "sim", "/nonexistent/trace.vcd",
       "kovdemo: cannot write the port trace /nonexistent/trace.vcd: ", "KOV_TRACE"},
  };
  // The string must outlive the loop, because the row keeps a bare pointer into it. With "/" and
  // 200 letters the path is 201 characters, beyond the 108 bytes that Linux has for a socket path.
  std::string long_path = "bridge:/" + std::string(200, 'a');
  // Replaces the placeholder row by its index, so inserting or moving rows above it means changing
  // the 7.
  cases[7] = {"path too long for a socket", long_path.c_str(), nullptr,
              "kovdemo: cannot use \"/aaa", "characters"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeMicrosecondClock trace_clock;
    platform::Error error;
    auto backend =
        open_backend(c.kov_lpt, c.kov_trace, nullptr, 0x378, clock, trace_clock, error, kNoDrop);
    EXPECT_FALSE(backend);
    // The error is an output argument, read here only after the open has returned null.
    const std::string line = platform::error_line("kovdemo", error);
    EXPECT_TRUE(starts_with(line, c.expected_start)) << line;
    EXPECT_NE(line.find(c.also_contains), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
  }
}

TEST(SelectBackend, ProgramNameStartsTheLine) {
  FakeClock clock;
  FakeMicrosecondClock trace_clock;
  platform::Error error;
  // The error holds no program name, so each program can put its own in front when it prints the
  // line.
  EXPECT_FALSE(open_backend("nope", nullptr, nullptr, 0x378, clock, trace_clock, error, kNoDrop));
  EXPECT_TRUE(starts_with(platform::error_line("lptbyte", error), "lptbyte: "));
}

TEST(SelectBackend, RawIoIsOpenedOrRefusedWithAReason) {
  // Whether ioperm is granted depends on the machine running the test;
  // either way the choice must reach the raw I/O backend.
  FakeClock clock;
  FakeMicrosecondClock trace_clock;
  platform::Error error;
  auto backend = open_backend("io", nullptr, nullptr, 0x378, clock, trace_clock, error, kNoDrop);
  // With the grant, the name proves that raw I/O was chosen; without it, the message about the
  // three ports does. Anything else, such as falling back to the simulated module, fails.
  if (backend) {
    EXPECT_EQ(backend->name, "raw I/O 0x378");
  } else {
    EXPECT_TRUE(starts_with(platform::error_line("kovdemo", error),
                            "kovdemo: no access to I/O ports 0x378-0x37A"));
  }
}

TEST(SelectBackend, RawIoIsNeverOpenedAtAnotherBase) {
  FakeClock clock;
  FakeMicrosecondClock trace_clock;
  platform::Error error;
  // A base of 0 stands for a useless port in the settings. The message blames kov.dat and not the
  // missing access, so the base is judged whatever privilege the test has.
  EXPECT_FALSE(open_backend("io", nullptr, nullptr, 0, clock, trace_clock, error, kNoDrop));
  EXPECT_TRUE(starts_with(platform::error_line("kovdemo", error),
                          "kovdemo: KOV_LPT=io: kov.dat gives port 0x0"));
}

TEST(SelectBackend, TraceWrapsTheBackend) {
  // mkstemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/kov_select_trace_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // Only the name is needed; the trace opens the file again by its path.
  close(fd);
  {
    // The backend lives only inside this block. Its destruction at the closing brace ends the
    // trace, so the file is read afterwards and not while it may still be written.
    FakeClock clock;
    FakeMicrosecondClock trace_clock;
    platform::Error error;
    auto backend = open_backend("sim", name, nullptr, 0x378, clock, trace_clock, error, kNoDrop);
    ASSERT_TRUE(backend) << platform::describe(error);
    EXPECT_EQ(backend->name, "simulated module");
    // 0x37A is base + 2, the control port. The one write is checked twice: here by its effect on
    // the module, and below by its record in the trace.
    backend->port->write_port(0x37A, 0x34);
    EXPECT_FALSE(backend->sim->in_reset()) << "the trace must pass writes on";
  }
  FILE* file = fopen(name, "r");
  ASSERT_TRUE(file);
  // fgets takes at most 63 characters at a time. A longer line arrives in pieces, which the
  // appending joins again.
  char line[64] = {};
  std::string text;
  while (fgets(line, sizeof line, file)) text += line;
  fclose(file);
  unlink(name);
  EXPECT_NE(text.find("$enddefinitions"), std::string::npos);
  // In a VCD file a change of a one-bit signal is its new value followed by the signal's
  // identifier, here 1 and "in". The newlines on both sides make it match a whole line.
  EXPECT_NE(text.find("\n1in\n"), std::string::npos) << "INIT rose\n" << text;
}

// A fresh path for a trace in a folder of its own, removed with it.
class TraceFolder {
 public:
  // mkdtemp creates the folder and fills in the name, so each object has a folder that no other
  // test shares.
  TraceFolder() {
    char name[] = "/tmp/kov_select_XXXXXX";
    folder_ = mkdtemp(name) ? name : "";
  }
  // The file has to go first, since rmdir removes only an empty folder. When no trace was written,
  // unlink fails and nothing depends on its result.
  ~TraceFolder() {
    unlink(trace().c_str());
    rmdir(folder_.c_str());
  }
  // Gives the path without creating the file, so a test can tell whether open_backend made it.
  std::string trace() const { return folder_ + "/trace.vcd"; }

 private:
  std::string folder_;
};

TEST(SelectBackend, TraceBoundComesFromKovTraceLimitInMegabytes) {
  struct Case {
    const char* kov_trace_limit;
    // A megabyte is 1000000 bytes here, so "250" gives 250000000. Zero can mark a refusal because
    // a limit of 0 is itself refused.
    std::uint64_t bound;  // 0: refused
  } cases[] = {
      {nullptr, kDefaultTraceLimitMb * 1000000},
      {"", kDefaultTraceLimitMb * 1000000},
      {"1", 1000000},
      {"250", 250000000},
      {"1000000", 1000000000000},
      {"0", 0},
      {"1000001", 0},
      {"99999999999999999999999", 0},
      {"5M", 0},
      {"-1", 0},
      {" 5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kov_trace_limit ? c.kov_trace_limit : "unset");
    // Declared before the backend, so the trace is closed before its folder is removed.
    TraceFolder folder;
    FakeClock clock;
    FakeMicrosecondClock trace_clock;
    platform::Error error;
    auto backend = open_backend("sim", folder.trace().c_str(), c.kov_trace_limit, 0x378, clock,
                                trace_clock, error, kNoDrop);
    // Refused rows all have a text, which matters because building a std::string from a null
    // pointer is undefined. The unset row has a bound and does not get here.
    if (c.bound == 0) {
      EXPECT_FALSE(backend);
      EXPECT_EQ(platform::describe(error), "KOV_TRACE_LIMIT=" + std::string(c.kov_trace_limit) +
                                               " is no size (give the trace's bound in megabytes, "
                                               "1 to 1000000)");
      continue;
    }
    ASSERT_TRUE(backend) << platform::describe(error);
    ASSERT_TRUE(backend->trace);
    EXPECT_EQ(backend->trace->limit_bytes(), c.bound);
  }
}

// The port is opened with the privilege, everything after it without: the
// drop comes after the device and before the trace file exists, and a
// failed drop ends the start with its reason.
TEST(SelectBackend, PrivilegeIsDroppedAfterThePortAndBeforeAnyFile) {
  for (const bool drop_fails : {false, true}) {
    SCOPED_TRACE(drop_fails ? "the drop fails" : "the drop succeeds");
    TraceFolder folder;
    FakeClock clock;
    FakeMicrosecondClock trace_clock;
    platform::Error error;
    int drops = 0;
    bool trace_existed = false;
    const PrivilegeDrop drop = [&]() -> std::optional<platform::Error> {
      ++drops;
      // Looks at the file system at the very moment of the drop, inside open_backend. A check
      // after the return could not show which came first.
      trace_existed = access(folder.trace().c_str(), F_OK) == 0;
      if (drop_fails)
        return platform::Error{"cannot drop privileges: set the real user: denied", "see"};
      return std::nullopt;
    };
    auto backend = open_backend("sim", folder.trace().c_str(), nullptr, 0x378, clock, trace_clock,
                                error, drop);
    // Exactly one drop is expected, whether it succeeds or fails.
    EXPECT_EQ(drops, 1);
    EXPECT_FALSE(trace_existed);
    EXPECT_EQ(static_cast<bool>(backend), !drop_fails);
    // The file must exist after a successful start and be absent after a failed one. This is
    // checked while the folder still exists, as its destructor deletes the trace.
    EXPECT_EQ(access(folder.trace().c_str(), F_OK) == 0, !drop_fails);
    if (drop_fails) {
      EXPECT_EQ(platform::describe(error),
                "cannot drop privileges: set the real user: denied (see)");
    }
  }
  // Also when the port cannot be opened, nothing goes on with the privilege.
  FakeClock clock;
  FakeMicrosecondClock trace_clock;
  platform::Error error;
  int drops = 0;
  // Here the device fails to open, yet the drop must still run once. The caller goes on to report
  // the error and must not do so with the privilege.
  EXPECT_FALSE(open_backend("ppdev:/nonexistent/parport7", nullptr, nullptr, 0x378, clock,
                            trace_clock, error, [&drops] {
                              ++drops;
                              return std::optional<platform::Error>();
                            }));
  EXPECT_EQ(drops, 1);
}

TEST(ChooseEcrBackendTest, RawIoOrBridgeAndEverythingElseRefused) {
  struct Case {
    const char* name;
    const char* kov_lpt;
    EcrBackend::Kind expected_kind;
    // Holds the socket path for a bridge, the full error text for a refusal, and nothing for raw
    // I/O.
    std::string expected_path_or_error;
  };
  // Unset and empty mean raw I/O here, whereas open_backend takes them as the simulated module.
  // Refusals come in three kinds: a bridge without a path, a known backend that cannot reach the
  // ECR, and a word that names no backend. Matching is case-sensitive, so "IO" is of the last
  // kind.
  const Case cases[] = {
      {"unset", nullptr, EcrBackend::kIo, ""},
      {"empty", "", EcrBackend::kIo, ""},
      {"io", "io", EcrBackend::kIo, ""},
      {"bridge", "bridge:/tmp/kov.sock", EcrBackend::kBridge, "/tmp/kov.sock"},
      {"bridge without a path", "bridge:", EcrBackend::kRefused,
       "KOV_LPT=bridge: names no socket (use bridge:PATH)"},
      {"simulated module", "sim", EcrBackend::kRefused,
       "KOV_LPT=sim cannot reach the ECR at 0x77A (use io or bridge:PATH)"},
      {"ppdev", "ppdev:/dev/parport0", EcrBackend::kRefused,
       "KOV_LPT=ppdev:/dev/parport0 cannot reach the ECR at 0x77A (use io or bridge:PATH)"},
      {"unknown", "lpt1", EcrBackend::kRefused,
       "KOV_LPT=lpt1 names no port backend (use io or bridge:PATH)"},
      {"case matters", "IO", EcrBackend::kRefused,
       "KOV_LPT=IO names no port backend (use io or bridge:PATH)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EcrBackend backend = choose_ecr_backend(c.kov_lpt);
    EXPECT_EQ(backend.kind, c.expected_kind);
    // Picks the field that belongs to the kind, so one expected string serves both outcomes.
    EXPECT_EQ(
        backend.kind == EcrBackend::kRefused ? platform::describe(backend.error) : backend.path,
        c.expected_path_or_error);
  }
}

}  // namespace
}  // namespace kov::programs

namespace kov::programs {
namespace {

// A backend's fix is seen where the port fails to open and must still be
// there where it is shown: on kovdemo's stderr line and on the check's
// "what to do" line.
TEST(SelectBackend, TheFixOfAFailedOpenReachesBothPlacesItIsShown) {
  FakeClock clock;
  FakeMicrosecondClock trace_clock;
  platform::Error error;
  // The null trace and the succeeding drop leave the missing device as the only cause of failure.
  ASSERT_FALSE(open_backend("ppdev:/nonexistent/parport7", nullptr, nullptr, 0x378, clock,
                            trace_clock, error, kNoDrop));
  const std::string fix = "are the port drivers loaded? try modprobe parport_pc ppdev";
  EXPECT_EQ(platform::error_line("kovdemo", error),
            "kovdemo: cannot open /nonexistent/parport7: No such file or directory (" + fix + ")");

  // The target carries just the error and no port, as after a failed open. The check must report
  // that error instead of trying the port.
  app::CheckTarget target;
  target.open_error = error;
  std::ostringstream out;
  EXPECT_EQ(app::run_bringup_check(app::Settings{}, target, clock, out), app::kCheckFailed);
  // The same fix that stood in brackets on the stderr line moves to a line of its own, and the
  // cause keeps its wording.
  EXPECT_THAT(out.str(), ::testing::HasSubstr("FAIL backend: cannot open /nonexistent/parport7: "
                                              "No such file or directory\n"
                                              "     what to do: " +
                                              fix + "\n"));
}

}  // namespace
}  // namespace kov::programs
