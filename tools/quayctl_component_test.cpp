// quayctl register, unregister and call against real component libraries and a registry file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "component/shared_library.h"

#include "testing/test_env.h"
#include "tools/quayctl_commands.h"
#include "tools/quayctl_test_support.h"

namespace quay::quayctl {
namespace {

// A test gets a fresh folder as its working directory and its own registry file there, so
// registering leaves the user's registry alone. here_ takes its path from dir_ and must stay
// declared after it; destruction runs the other way round, so dir_ outlives here_.
class QuayctlComponentTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QUAY_REGISTRY", (dir_ / "registry").c_str(), 1); }
  void TearDown() override { unsetenv("QUAY_REGISTRY"); }

  quay::testing::TempDir dir_;
  quay::testing::ScopedCurrentDir here_{dir_.path()};
};

// The steps share one registry file and build on each other: the calls need the registration, and
// the last call must fail because the ProgID is gone again.
TEST_F(QuayctlComponentTest, RegisterCallAndUnregister) {
  const std::string registry = (dir_ / "registry").string();
  Result r = RunCommand(RunRegister, {QUAY_TEST_COMPONENT_PATH});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out, std::string("registered ") + QUAY_TEST_COMPONENT_PATH + " in " + registry + "\n");

  struct Case {
    Args args;
    std::string out;
  };
  // The versioned ProgID and the lower-case "add" must reach the same method as the first row. In
  // the Measure row only the ASCII letters change case, and the count is 3 characters, not the 4
  // bytes of the UTF-8 argument. NullAndEmpty gives two blank lines because PrintValue shows a
  // null text as an empty one.
  const Case cases[] = {
      {{"QuayTest.Calc", "Add", "2", "40"}, "42\n"},
      {{"QuayTest.Calc.1", "add", "-7", "+2"}, "-5\n"},
      // Outputs in parameter order, then the return value.
      {{"QuayTest.Calc", "Measure", "ab\xC3\xA9"}, "AB\xC3\xA9\n3\n0\n"},
      {{"QuayTest.Calc", "NullAndEmpty"}, "\n\n"},
  };
  for (const Case& c : cases) {
    r = RunCommand(RunCall, c.args);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, "") << c.args[1];
  }

  r = RunCommand(RunUnregister, {QUAY_TEST_COMPONENT_PATH});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_EQ(r.out,
            std::string("unregistered ") + QUAY_TEST_COMPONENT_PATH + " in " + registry + "\n");
  r = RunCommand(RunCall, {"QuayTest.Calc", "Add", "1", "2"});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_EQ(r.err,
            "quayctl: cannot create QuayTest.Calc: no class is registered as QuayTest.Calc "
            "(0x800401F3 CO_E_CLASSSTRING)\n");
}

// The loader looks up a name without a slash on its search path, not in the current folder, so
// this works only because RunRegistration makes the path absolute before opening the library.
TEST_F(QuayctlComponentTest, RegisterTakesARelativePathAsAFileHere) {
  const std::filesystem::path library = QUAY_TEST_COMPONENT_PATH;
  std::filesystem::copy_file(library, dir_ / library.filename());
  Result r = RunCommand(RunRegister, {library.filename().string()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.out.find((dir_ / library.filename()).string()), std::string::npos) << r.out;
  r = RunCommand(RunCall, {"QuayTest.Calc", "Add", "1", "2"});
  EXPECT_EQ(r.out, "3\n");
}

// The library is registered first so that the call rows get past the ProgID and fail at the method
// or its arguments.
TEST_F(QuayctlComponentTest, FailuresSayWhatWentWrong) {
  ASSERT_EQ(RunCommand(RunRegister, {QUAY_TEST_COMPONENT_PATH}).code, kExitOk);
  struct Case {
    CommandFn fn;
    Args args;
    int code;
    std::string err;
  };
  const std::string here = dir_.path().string();
  // The C library loads but has no DllRegisterServer, which takes RunRegistration past Open to the
  // failed Find.
  const std::string libc = ModulePathOf(reinterpret_cast<void*>(&::puts));
  const Case cases[] = {
      {RunRegister, {}, kExitUsage, ""},
      {RunRegister, {"a", "b"}, kExitUsage, ""},
      {RunCall, {"QuayTest.Calc"}, kExitUsage, ""},
      {RunRegister, {"missing.so"}, kExitFailed,
       "quayctl: cannot load " + here + "/missing.so: " + here +
           "/missing.so: cannot open shared object file: No such file or directory\n"},
      {RunRegister, {libc}, kExitFailed,
       "quayctl: " + libc + " is not a component library (no DllRegisterServer)\n"},
      {RunCall, {"QuayTest.Calc", "Subtract"}, kExitFailed,
       "quayctl: unknown method Subtract (0x80020006 DISP_E_UNKNOWNNAME)\n"},
      {RunCall, {"QuayTest.Calc", "Add", "1"}, kExitFailed,
       "quayctl: Add takes 2 argument(s), not 1 (0x8002000E DISP_E_BADPARAMCOUNT)\n"},
      {RunCall, {"QuayTest.Calc", "Add", "1", "two"}, kExitFailed,
       "quayctl: argument 2 (nB) is not a 32-bit integer: two (0x80020005 DISP_E_TYPEMISMATCH)\n"},
      {RunCall, {"QuayTest.Calc", "Throw"}, kExitFailed,
       "quayctl: Throw failed (0x80020009 DISP_E_EXCEPTION)\n"},
  };
  for (const Case& c : cases) {
    Result r = RunCommand(c.fn, c.args);
    // The first row has no arguments, and back() on an empty list is undefined.
    EXPECT_EQ(r.code, c.code) << (c.args.empty() ? "" : c.args.back());
    if (c.code != kExitUsage) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");
  }
}

// A folder blocks the write even for root, whom permission bits would not stop. The HRESULT
// carries no path, so the registry's path can come only from the follow-up message RunRegistration
// adds.
TEST_F(QuayctlComponentTest, AnUnwritableRegistryIsReported) {
  std::filesystem::create_directory(dir_ / "registry");  // a folder where the file should be
  Result r = RunCommand(RunRegister, {QUAY_TEST_COMPONENT_PATH});
  EXPECT_EQ(r.code, kExitFailed);
  EXPECT_NE(r.err.find("failed: 0x80040201 SELFREG_E_CLASS"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find((dir_ / "registry").string()), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quay::quayctl
