// libferrylink.so as a node's page reaches it: registered, created by ProgID, called
// late-bound, and used as a control (safety options, saved extent, drawing).
#include "client/ferrylink_object.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "component/memory_stream.h"
#include "component/module_exports.h"
#include "component/object_host.h"
#include "component/shared_library.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

// Gives each test its own folder, a registry file inside it and the library freshly registered
// there. The members depend on their order: cd_ is built from dir_, and destruction runs
// backwards, so library_ goes first and dir_ last.
class FerrylinkObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to precede DllRegisterServer below, which writes its entries to the file this variable
    // names. The final 1 replaces a value inherited from the caller's environment.
    setenv("QUAY_REGISTRY", (dir_ / "registry").c_str(), 1);
    std::string error;
    // A fatal failure here makes gtest skip the test body, so the tests can use library_ and
    // can_unload_ without checking them again. TearDown still runs.
    ASSERT_EQ(library_.Open(QUAY_FERRYLINK_PATH, &error), 0) << error;
    can_unload_ = library_.Find<DllCanUnloadNowFunction>("DllCanUnloadNow");
    ASSERT_NE(can_unload_, nullptr);
    ASSERT_EQ(library_.Find<DllRegisterServerFunction>("DllRegisterServer")(), S_OK);
  }
  void TearDown() override {
    // By now the test body has returned and its local Refs have let go of their controls, so a
    // library that CreateObject loaded can count as unused.
    FreeUnusedLibraries();
    unsetenv("QUAY_REGISTRY");
  }

  // T selects the interface requested at creation. A failure is recorded without stopping the
  // test, so callers that go on to use the object directly assert the returned Ref first.
  template <class T = IDispatch>
  Ref<T> Create(std::u16string_view prog_id = u"Ferrylink.FerrylinkCtrl") {
    Ref<T> object;
    std::string error;
    EXPECT_EQ(CreateObject(prog_id, &object, &error), S_OK) << error;
    return object;
  }

  std::u16string ErrorReport(IDispatch* object) {
    CallResult result;
    EXPECT_EQ(CallByName(object, u"GetErrorReport", {}, &result), S_OK);
    EXPECT_TRUE(result.retval && result.retval->text);
    return result.retval && result.retval->text ? *result.retval->text : u"<none>";
  }

  testing::TempDir dir_;
  testing::ScopedCurrentDir cd_{dir_.path()};  // the control's working folder goes here
  SharedLibrary library_;
  DllCanUnloadNowFunction can_unload_ = nullptr;
};

// Compares the whole registry file, so an extra, missing or reordered entry fails too. Sections
// stand in byte order: "Ferrylink.FerrylinkCtrl.1" precedes "Ferrylink.FerrylinkCtrl\CLSID"
// because '.' sorts before '\'. The module path comes from the loaded library, since it varies
// with the build folder.
TEST_F(FerrylinkObjectTest, RegistrationWritesTheControlEntriesAndUnregistrationRemovesThem) {
  const std::string path = ModulePathOf(library_.Symbol("DllRegisterServer"));
  const std::string folder = path.substr(0, path.rfind('/'));
  // Left without its closing bracket so that each use below can append either "]" or a subkey.
  const std::string key = "[CLSID\\{13080EBB-DEB3-4C50-8043-DE7A42E333C3}";
  const std::string expected =
      "; Quay registry of component classes. Written by quayctl register.\n"
      "[CLSID]\n" +
      key + "]\n@=\"FerrylinkCtrl Class\"\n" +
      key + "\\Control]\n" +
      key + "\\InprocServer32]\n@=\"" + path + "\"\n\"ThreadingModel\"=\"Apartment\"\n" +
      key + "\\Insertable]\n" +
      key + "\\MiscStatus]\n@=\"0\"\n" +
      key + "\\MiscStatus\\1]\n@=\"131473\"\n" +
      key + "\\ProgID]\n@=\"Ferrylink.FerrylinkCtrl.1\"\n" +
      key + "\\Programmable]\n" +
      key + "\\ToolboxBitmap32]\n@=\"" + path + ", 101\"\n" +
      key + "\\TypeLib]\n@=\"{50237532-AE76-4ED7-979B-678E7230C3AB}\"\n" +
      key + "\\Version]\n@=\"1.0\"\n" +
      key + "\\VersionIndependentProgID]\n@=\"Ferrylink.FerrylinkCtrl\"\n"
      "[Ferrylink.FerrylinkCtrl]\n@=\"FerrylinkCtrl Class\"\n"
      "[Ferrylink.FerrylinkCtrl.1]\n@=\"FerrylinkCtrl Class\"\n"
      "[Ferrylink.FerrylinkCtrl.1\\CLSID]\n@=\"{13080EBB-DEB3-4C50-8043-DE7A42E333C3}\"\n"
      "[Ferrylink.FerrylinkCtrl\\CLSID]\n@=\"{13080EBB-DEB3-4C50-8043-DE7A42E333C3}\"\n"
      "[Ferrylink.FerrylinkCtrl\\CurVer]\n@=\"Ferrylink.FerrylinkCtrl.1\"\n"
      "[Interface]\n"
      "[Interface\\{A7BB6218-2A04-4BCA-A205-8DEEABD1FB57}]\n@=\"IFerrylinkCtrl\"\n"
      "[Interface\\{A7BB6218-2A04-4BCA-A205-8DEEABD1FB57}\\TypeLib]\n"
      "@=\"{50237532-AE76-4ED7-979B-678E7230C3AB}\"\n\"Version\"=\"1.0\"\n"
      "[TypeLib]\n"
      "[TypeLib\\{50237532-AE76-4ED7-979B-678E7230C3AB}]\n"
      "[TypeLib\\{50237532-AE76-4ED7-979B-678E7230C3AB}\\1.0]\n"
      "@=\"Ferrylink 1.0 Type Library\"\n"
      "[TypeLib\\{50237532-AE76-4ED7-979B-678E7230C3AB}\\1.0\\0]\n"
      "[TypeLib\\{50237532-AE76-4ED7-979B-678E7230C3AB}\\1.0\\0\\linux]\n@=\"" + path + "\"\n"
      "[TypeLib\\{50237532-AE76-4ED7-979B-678E7230C3AB}\\1.0\\FLAGS]\n@=\"0\"\n"
      "[TypeLib\\{50237532-AE76-4ED7-979B-678E7230C3AB}\\1.0\\HELPDIR]\n@=\"" + folder + "\"\n";
  EXPECT_EQ(testing::ReadFile(dir_ / "registry"), expected);
  // Registering over existing entries must give the identical file, with nothing duplicated.
  ASSERT_EQ(library_.Find<DllRegisterServerFunction>("DllRegisterServer")(), S_OK);
  EXPECT_EQ(testing::ReadFile(dir_ / "registry"), expected);

  ASSERT_EQ(library_.Find<DllUnregisterServerFunction>("DllUnregisterServer")(), S_OK);
  // Unregistering takes away the control's own sections, the top-level ProgID ones included, but
  // leaves the three shared roots in place.
  EXPECT_EQ(testing::ReadFile(dir_ / "registry"),
            "; Quay registry of component classes. Written by quayctl register.\n"
            "[CLSID]\n[Interface]\n[TypeLib]\n");
}

TEST_F(FerrylinkObjectTest, BothProgIdsCreateAControlWithAnEmptyErrorReport) {
  for (std::u16string_view prog_id : {u"Ferrylink.FerrylinkCtrl.1", u"Ferrylink.FerrylinkCtrl"}) {
    Ref<IDispatch> object = Create(prog_id);
    ASSERT_TRUE(object);
    // No transfer has run yet and the report is already empty, so an empty text means success only
    // after a call to ToTransferData.
    EXPECT_EQ(ErrorReport(object.Get()), u"");
    Ref<ITypeInfo> info;
    ASSERT_EQ(object->GetTypeInfo(0, 0, info.Put()), S_OK);
    // A borrowed pointer that the test does not release; info stays in scope for as long as lib is
    // read.
    const TypeLibDesc* lib = nullptr;
    ASSERT_EQ(info->GetContainingTypeLib(&lib), S_OK);
    EXPECT_EQ(lib->name, u"FERRYLINKLib");
    EXPECT_EQ(lib->help, u"Ferrylink 1.0 Type Library");
    EXPECT_EQ(lib->coclass->help, u"FerrylinkCtrl Class");
    EXPECT_EQ(lib->interface->help, u"IFerrylinkCtrl Interface");
    std::u16string name, help;
    // 1 and 2 are the dispatch ids of ToTransferData and GetErrorReport.
    ASSERT_EQ(info->GetDocumentation(1, &name, &help), S_OK);
    EXPECT_EQ(help, u"method ToTransferData");
    ASSERT_EQ(info->GetDocumentation(2, &name, &help), S_OK);
    EXPECT_EQ(name, u"GetErrorReport");
    EXPECT_EQ(help, u"method GetErrorReport");
  }
}

// Keeps two controls alive at once, so a report stored per library instead of per object would
// show up in the second one. The lower-case method name also checks that name lookup ignores case.
TEST_F(FerrylinkObjectTest, BothMethodsAnswerLateBoundAndControlsKeepTheirOwnErrors) {
  Ref<IDispatch> failing = Create();
  Ref<IDispatch> fresh = Create();
  CallResult result;
  std::string error;
  // Texts that do not decipher: the transfer fails, the call itself does not.
  ASSERT_EQ(CallByName(failing.Get(), u"totransferdata",
                       {Variant::Text(u"x"), Variant::NullText(), Variant::Text(u""),
                        Variant::Text(u"y")},
                       &result, &error),
            S_OK)
      << error;
  EXPECT_TRUE(result.outputs.empty());
  EXPECT_FALSE(result.retval);
  const std::u16string report = ErrorReport(failing.Get());
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" test.
  EXPECT_EQ(report.rfind(u"error:", 0), 0u) << ToUtf8(report);
  EXPECT_EQ(ErrorReport(fresh.Get()), u"");
}

TEST_F(FerrylinkObjectTest, WrongNamesAndArgumentCountsAreRefused) {
  Ref<IDispatch> object = Create();
  CallResult result;
  EXPECT_EQ(CallByName(object.Get(), u"TransferData", {}, &result), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(CallByName(object.Get(), u"ToTransferData", {Variant::Text(u"a")}, &result),
            DISP_E_BADPARAMCOUNT);
  // The method's one parameter is its return value, so a late-bound caller passes no arguments and
  // a single one is already too many.
  EXPECT_EQ(CallByName(object.Get(), u"GetErrorReport", {Variant::Text(u"a")}, &result),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(CallByName(object.Get(), u"ToTransferData",
                       {Variant::Text(u"a"), Variant::Int(1), Variant::Text(u"c"),
                        Variant::Text(u"d")},
                       &result),
            DISP_E_TYPEMISMATCH);
  // Undecipherable texts leave an "error:" report once a transfer is tried, so a report that is
  // still empty shows that none of the refused calls reached the control's method.
  EXPECT_EQ(ErrorReport(object.Get()), u"");
}

TEST_F(FerrylinkObjectTest, ObjectSafetyAllowsOnlySafeForInitialisation) {
  Ref<IObjectSafety> safety = Create<IObjectSafety>();
  ASSERT_TRUE(safety);
  // Starting from 99, a value the control does not report, proves that the call writes both
  // outputs.
  uint32_t supported = 99, enabled = 99;
  ASSERT_EQ(safety->GetInterfaceSafetyOptions(IDispatch::kIid, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_DATA);
  EXPECT_EQ(enabled, 0u);

  struct Case {
    uint32_t mask, enabled;
    HRESULT expected;
    uint32_t in_force;
  };
  // The cases run in order on one control, and in_force is the state after each. The first sets 2,
  // the four refused ones leave it at 2, mask 2 with value 0 clears it, and mask 0 changes
  // nothing. In the last, 3 limited to mask 2 gives 2. A request naming an unsupported bit is
  // refused whole, even to clear it.
  const Case cases[] = {
      {INTERFACESAFE_FOR_UNTRUSTED_DATA, INTERFACESAFE_FOR_UNTRUSTED_DATA, S_OK, 2},
      {INTERFACESAFE_FOR_UNTRUSTED_CALLER, INTERFACESAFE_FOR_UNTRUSTED_CALLER, E_FAIL, 2},
      {3, 3, E_FAIL, 2},
      {3, 0, E_FAIL, 2},
      {0x10, 0x10, E_FAIL, 2},
      {INTERFACESAFE_FOR_UNTRUSTED_DATA, 0, S_OK, 0},
      {0, 0, S_OK, 0},
      {INTERFACESAFE_FOR_UNTRUSTED_DATA, 3, S_OK, 2},  // bits outside the mask are ignored
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IFerrylinkCtrl::kIid, c.mask, c.enabled),
              c.expected)
        << c.mask << "/" << c.enabled;
    ASSERT_EQ(safety->GetInterfaceSafetyOptions(IFerrylinkCtrl::kIid, &supported, &enabled), S_OK);
    EXPECT_EQ(enabled, c.in_force) << c.mask << "/" << c.enabled;
  }

  // Only for interfaces the control has.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(kFerrylinkLibId, 2, 2), E_NOINTERFACE);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(kFerrylinkLibId, &supported, &enabled),
            E_NOINTERFACE);
  // Both held 2 after the last case, so zeros here show that a refused query clears its outputs
  // instead of leaving old values.
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IDispatch::kIid, nullptr, &enabled), E_POINTER);
}

// Builds the expected stream by shifting, lowest byte first, so the result doesn't depend on the
// host's byte order. For example, 5080 is 0x13D8 and becomes D8 13 00 00.
std::string ExtentBytes(uint32_t version, uint32_t cx, uint32_t cy) {
  std::string bytes;
  for (uint32_t word : {version, cx, cy}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(word >> (8 * i)));
  }
  return bytes;
}

// Returns the exact bytes a save writes, which lets the tests see the extent although the control
// has no getter for it.
std::string Saved(IPersistStreamInit* persist) {
  Ref<MemoryStream> stream = Ref<MemoryStream>::Share(new MemoryStream);
  EXPECT_EQ(persist->Save(stream.Get(), true), S_OK);
  return stream->bytes();
}

TEST_F(FerrylinkObjectTest, TheExtentIsSavedAndLoadedThroughAStream) {
  Ref<IPersistStreamInit> persist = Create<IPersistStreamInit>();
  ASSERT_TRUE(persist);
  Guid clsid;
  ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kFerrylinkCtrlClsid);
  uint64_t size = 0;
  ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
  // Three words of four bytes: version, _cx and _cy.
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(Saved(persist.Get()), ExtentBytes(0x0300, 5080, 5080));

  // Loaded into one control, saved, loaded into another: the extent travels unchanged.
  auto stream = Ref<MemoryStream>::Share(new MemoryStream(ExtentBytes(0x0300, 0xFFFFFFFF, 7)));
  ASSERT_EQ(persist->Load(stream.Get()), S_OK);
  // S_FALSE means "not dirty": a freshly loaded control matches its stream. The loaded 0xFFFFFFFF
  // checks that the full unsigned range survives.
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  const std::string saved = Saved(persist.Get());
  EXPECT_EQ(saved, ExtentBytes(0x0300, 0xFFFFFFFF, 7));
  Ref<IPersistStreamInit> other = Create<IPersistStreamInit>(u"Ferrylink.FerrylinkCtrl.1");
  stream = Ref<MemoryStream>::Share(new MemoryStream(saved));
  ASSERT_EQ(other->Load(stream.Get()), S_OK);
  EXPECT_EQ(Saved(other.Get()), saved);

  // An older version is read; a later version, or a cut stream, is refused and changes nothing.
  const struct {
    std::string bytes;
    HRESULT expected;
  } loads[] = {
      {ExtentBytes(0x0200, 1, 2), S_OK},
      {ExtentBytes(0x0301, 3, 4), E_FAIL},
      {ExtentBytes(0x0300, 5, 6).substr(0, 11), E_FAIL},
      {std::string("\x00\x03", 2), E_FAIL},
      {std::string(), E_FAIL},
  };
  // The first row sets 1 by 2 and the failing rows must keep it, so one expected value serves the
  // whole loop. The save writes version 0x0300 even after reading 0x0200. The 11-byte row holds a
  // complete _cx of 5 but a cut _cy, so storing _cx before the rest is read would fail here. The
  // two-byte row needs its explicit length because it begins with a zero byte.
  for (const auto& load : loads) {
    stream = Ref<MemoryStream>::Share(new MemoryStream(load.bytes));
    EXPECT_EQ(other->Load(stream.Get()), load.expected);
    EXPECT_EQ(Saved(other.Get()), ExtentBytes(0x0300, 1, 2));
  }
  ASSERT_EQ(other->InitNew(), S_OK);
  EXPECT_EQ(Saved(other.Get()), ExtentBytes(0x0300, 5080, 5080));
  EXPECT_EQ(other->Load(nullptr), E_POINTER);
}

// Turns each drawing call into a line of text, so that order, coordinates and anchor are checked
// in one vector comparison. An anchor other than BaselineCentre shows up as "?".
class RecordingTarget : public DrawTarget {
 public:
  void DrawRectangle(const Rect& bounds) override {
    calls.push_back("rectangle " + std::to_string(bounds.left) + "," +
                    std::to_string(bounds.top) + "," + std::to_string(bounds.right) + "," +
                    std::to_string(bounds.bottom));
  }
  void DrawText(int32_t x, int32_t y, TextAnchor anchor, std::u16string_view text) override {
    calls.push_back("text " + std::to_string(x) + "," + std::to_string(y) +
                    (anchor == TextAnchor::BaselineCentre ? " baseline-centre " : " ? ") +
                    ToUtf8(text));
  }
  std::vector<std::string> calls;
};

TEST_F(FerrylinkObjectTest, DrawsItsRectangleAndCaptionCentredOnTheBaseline) {
  Ref<IViewObject> view = Create<IViewObject>();
  ASSERT_TRUE(view);
  RecordingTarget target;
  // The odd sums fix the rounding of the centre: (10 + 111) / 2 gives 60 and (20 + 71) / 2 gives
  // 45. In the next call (-5 + 0) / 2 gives -2, so halves go towards zero, not down to -3.
  ASSERT_EQ(view->Draw(&target, Rect{10, 20, 111, 71}), S_OK);
  ASSERT_EQ(view->Draw(&target, Rect{-5, -5, 0, 0}), S_OK);
  EXPECT_EQ(target.calls, (std::vector<std::string>{
                              "rectangle 10,20,111,71",
                              "text 60,45 baseline-centre ATL 3.0 : FerrylinkCtrl",
                              "rectangle -5,-5,0,0",
                              "text -2,-2 baseline-centre ATL 3.0 : FerrylinkCtrl",
                          }));
  EXPECT_EQ(view->Draw(nullptr, Rect{}), E_POINTER);
}

// Checks the COM identity rule, that asking any part of an object for IUnknown gives the same
// pointer, and that a living control stops the library from being unloaded.
TEST_F(FerrylinkObjectTest, InterfacesShareOneIdentityAndKeepTheLibraryLoaded) {
  EXPECT_EQ(can_unload_(), S_OK);
  Ref<IDispatch> object = Create();
  Ref<IUnknown> identity;
  ASSERT_EQ(identity.QueryFrom(object.Get()), S_OK);
  const Guid iids[] = {IFerrylinkCtrl::kIid, IViewObject::kIid, IPersistStreamInit::kIid,
                       IPersist::kIid, IObjectSafety::kIid};
  for (const Guid& iid : iids) {
    // Scoped to one pass, so these references are gone before the unload checks that follow.
    Ref<IUnknown> part, back;
    ASSERT_EQ(object->QueryInterface(iid, part.PutVoid()), S_OK) << GuidText(iid);
    ASSERT_EQ(back.QueryFrom(part.Get()), S_OK);
    EXPECT_EQ(back.Get(), identity.Get()) << GuidText(iid);
  }
  // Leaves object as the sole reference, so the S_FALSE below is due to it alone and its Reset
  // must turn the answer back to S_OK.
  identity.Reset();
  EXPECT_EQ(can_unload_(), S_FALSE);
  object.Reset();
  EXPECT_EQ(can_unload_(), S_OK);
}

}  // namespace
}  // namespace quay
