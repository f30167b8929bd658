// The host side against a real registered library (the test component): registration,
// creation by ProgID, late-bound calls and their errors, object and library lifetime.
#include "component/object_host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "component/class_factory.h"
#include "component/module_exports.h"
#include "component/registration.h"
#include "component/registry_file.h"
#include "component/shared_library.h"
#include "component/test_component.h"
#include "shared/text.h"
#include "testing/test_env.h"

namespace quay {
namespace {

namespace tc = test_component;

// Gives each test its own registry file and a registered test library. The fixture opens the
// library directly as well as letting the host load it; dlopen maps one file once per process, so
// both handles reach the same ModuleState and can_unload_ reports on objects the host created.
class ObjectHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before register_ runs, since the library writes to the registry this variable selects,
    // and the host later reads the same one.
    setenv("QUAY_REGISTRY", (dir_ / "registry").c_str(), 1);
    std::string error;
    ASSERT_EQ(library_.Open(QUAY_TEST_COMPONENT_PATH, &error), 0) << error;
    register_ = library_.Find<DllRegisterServerFunction>("DllRegisterServer");
    unregister_ = library_.Find<DllUnregisterServerFunction>("DllUnregisterServer");
    can_unload_ = library_.Find<DllCanUnloadNowFunction>("DllCanUnloadNow");
    // Fatal on purpose: the next line calls through one of these pointers.
    ASSERT_TRUE(register_ && unregister_ && can_unload_);
    ASSERT_EQ(register_(), S_OK);
  }
  void TearDown() override {
    // The test body's references are gone by now, so the cached library can answer S_OK and does
    // not carry over into the next test.
    FreeUnusedLibraries();
    unsetenv("QUAY_REGISTRY");
  }

  // Reads the file by its path and not through the environment variable, which also proves that
  // registration wrote where the variable points.
  Registry ReadBack() {
    Registry r;
    std::string error;
    EXPECT_EQ(ReadRegistry(dir_ / "registry", &r, &error), 0) << error;
    return r;
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns one. After a failure the caller gets a null reference.
  Ref<IDispatch> Create(std::u16string_view prog_id = tc::kProgId) {
    Ref<IDispatch> object;
    std::string error;
    EXPECT_EQ(CreateObject(prog_id, &object, &error), S_OK) << error;
    return object;
  }

  testing::TempDir dir_;
  // Keeps the library mapped for as long as the three function pointers below are used, whatever
  // the host's cache unloads.
  SharedLibrary library_;
  DllRegisterServerFunction register_ = nullptr;
  DllUnregisterServerFunction unregister_ = nullptr;
  DllCanUnloadNowFunction can_unload_ = nullptr;
};

TEST_F(ObjectHostTest, OnlyTheFourEntryPointsAreExported) {
  EXPECT_NE(library_.Symbol("DllGetClassObject"), nullptr);
  // The symbol exists in the library but hidden visibility keeps it out of the dynamic table, so
  // the lookup finds nothing. Each library's counts depend on this function staying private to it.
  EXPECT_EQ(library_.Symbol("_ZN4quay10ThisModuleEv"), nullptr);  // quay::ThisModule()
}

TEST_F(ObjectHostTest, RegisteringTwiceLeavesOneSetAndUnregisteringLeavesTheRoots) {
  Registry once = ReadBack();
  ASSERT_EQ(register_(), S_OK);
  // Compares the whole registry, so a duplicated or altered entry anywhere would show.
  EXPECT_EQ(ReadBack(), once);

  const std::u16string clsid = GuidText16(tc::kClsid);
  EXPECT_EQ(once.GetValue(u"QuayTest.Calc\\CurVer"), u"QuayTest.Calc.1");
  // The expected path is derived as the library derives its own, from the address of a function
  // inside it.
  EXPECT_EQ(once.GetValue(u"CLSID\\" + clsid + u"\\InprocServer32"),
            FromUtf8(ModulePathOf(reinterpret_cast<void*>(register_))));

  // Something else registered keeps its entries through our unregistration.
  std::string error;
  // Added after the snapshot and before unregistering, under the same CLSID parent as our class,
  // so removing too much there would be noticed.
  ASSERT_EQ(UpdateRegistry(dir_ / "registry",
                           [](Registry& r) { r.SetValue(u"CLSID\\{OTHER}", u"", u"Other"); },
                           &error),
            0);
  ASSERT_EQ(unregister_(), S_OK);
  Registry after = ReadBack();
  EXPECT_EQ(after.SubKeyNames(u""), std::vector<std::u16string>{});
  // Both ProgIDs must go: the version-independent one has a key of its own beside the versioned
  // one.
  EXPECT_FALSE(after.HasKey(u"QuayTest.Calc"));
  EXPECT_FALSE(after.HasKey(u"QuayTest.Calc.1"));
  EXPECT_FALSE(after.HasKey(u"CLSID\\" + clsid));
  EXPECT_FALSE(after.HasKey(u"TypeLib\\" + GuidText16(tc::kLibId)));
  EXPECT_FALSE(after.HasKey(u"Interface\\" + GuidText16(tc::kIid)));
  EXPECT_EQ(after.GetValue(u"CLSID\\{OTHER}"), u"Other");
  // The shared parent keys stay even though our entries beneath them are gone.
  EXPECT_TRUE(after.HasKey(u"TypeLib"));
  EXPECT_TRUE(after.HasKey(u"Interface"));

  Ref<IDispatch> object;
  // With the ProgID gone the lookup fails at its first step. Leaving out the error argument also
  // exercises the null default.
  EXPECT_EQ(CreateObject(tc::kProgId, &object), CO_E_CLASSSTRING);
  EXPECT_FALSE(object);
}

TEST_F(ObjectHostTest, CreatesByBothProgIdsInAnyCase) {
  // The last spelling differs from the registered one only in case, so it passes only if registry
  // lookup ignores case.
  for (std::u16string_view prog_id : {u"QuayTest.Calc.1", u"QuayTest.Calc", u"quaytest.calc"}) {
    Ref<IDispatch> object = Create(prog_id);
    ASSERT_TRUE(object);
    CallResult result;
    // 2 + 40 = 42 comes back as the retval, which shows that the object works and not merely that
    // a pointer was returned.
    ASSERT_EQ(CallByName(object.Get(), u"Add", {Variant::Int(2), Variant::Int(40)}, &result), S_OK);
    ASSERT_TRUE(result.retval);
    EXPECT_EQ(result.retval->int_value, 42);
  }
}

// Breaks the chain one link at a time, from the ProgID to the registry file itself. Each step
// alters the file the next creation reads, so the order of the steps matters.
TEST_F(ObjectHostTest, CreationFailuresNameTheirCause) {
  std::string error;
  Ref<IDispatch> object;
  EXPECT_EQ(CreateObject(u"No.Such.Class", &object, &error), CO_E_CLASSSTRING);
  EXPECT_EQ(error, "no class is registered as No.Such.Class");

  const std::u16string key = u"CLSID\\" + GuidText16(tc::kClsid) + u"\\InprocServer32";
  // The ProgID and class still resolve here; only the library path is wrong, so the failure comes
  // from loading.
  ASSERT_EQ(UpdateRegistry(dir_ / "registry",
                           [&](Registry& r) { r.SetValue(key, u"", u"/nonexistent/libx.so"); },
                           &error),
            0);
  EXPECT_EQ(CreateObject(tc::kProgId, &object, &error), CO_E_DLLNOTFOUND);
  EXPECT_NE(error.find("/nonexistent/libx.so"), std::string::npos) << error;

  // Removes just the library key. The ProgID still leads to a class id, so the error moves from
  // loading to a class without a library.
  ASSERT_EQ(UpdateRegistry(dir_ / "registry", [&](Registry& r) { r.DeleteTree(key); }, &error), 0);
  EXPECT_EQ(CreateObject(tc::kProgId, &object, &error), REGDB_E_CLASSNOTREG);

  std::ofstream(dir_ / "registry") << "garbage\n";
  EXPECT_EQ(CreateObject(tc::kProgId, &object, &error), REGDB_E_READREGDB);
  EXPECT_NE(error.find("registry line 1"), std::string::npos) << error;
  EXPECT_FALSE(object);
}

// Goes from IDispatch to IUnknown, back to IDispatch and to IUnknown again: the two IUnknown
// pointers must be equal, because that is how callers tell whether two interfaces belong to one
// object.
TEST_F(ObjectHostTest, InterfacesAndIdentity) {
  Ref<IDispatch> object = Create();
  Ref<IUnknown> a, b;
  ASSERT_EQ(a.QueryFrom(object.Get()), S_OK);
  Ref<IDispatch> again;
  ASSERT_EQ(again.QueryFrom(a.Get()), S_OK);
  ASSERT_EQ(b.QueryFrom(again.Get()), S_OK);
  EXPECT_EQ(a.Get(), b.Get());
  // Starts as a non-null junk value that is never dereferenced, so the null check below proves
  // that a refused query clears the output.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IClassFactory::kIid, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(object->QueryInterface(IUnknown::kIid, nullptr), E_POINTER);
}

TEST_F(ObjectHostTest, LibraryCanUnloadOnlyWhenNoObjectAndNoLockRemains) {
  EXPECT_EQ(can_unload_(), S_OK);
  Ref<IDispatch> object = Create();
  EXPECT_EQ(can_unload_(), S_FALSE);
  // The module counts objects, not references: with two references the count is still 1, and
  // dropping the first changes nothing.
  Ref<IDispatch> second = object;  // AddRef
  object.Reset();
  EXPECT_EQ(can_unload_(), S_FALSE);
  second.Reset();
  EXPECT_EQ(can_unload_(), S_OK);

  auto get_class_object = library_.Find<DllGetClassObjectFunction>("DllGetClassObject");
  Ref<IClassFactory> factory;
  // A valid id that names the type library and no class, so the library has to refuse it.
  EXPECT_EQ(get_class_object(&tc::kLibId, &IClassFactory::kIid, factory.PutVoid()),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(get_class_object(&tc::kClsid, &IClassFactory::kIid, factory.PutVoid()), S_OK);
  ASSERT_EQ(factory->LockServer(true), S_OK);
  EXPECT_EQ(can_unload_(), S_FALSE);
  ASSERT_EQ(factory->LockServer(false), S_OK);
  // `factory` is still held here, yet the answer is S_OK: a factory reference does not keep the
  // library loaded, only LockServer does.
  EXPECT_EQ(can_unload_(), S_OK);

  Ref<IUnknown> outer_object;
  Ref<IUnknown> aggregated;
  // QueryFrom takes its own reference before the temporary from Create is released at the end of
  // the statement, so the outer object lives on.
  ASSERT_EQ(outer_object.QueryFrom(Create().Get()), S_OK);
  // Asks for IUnknown, the one interface allowed when aggregating, so the refusal is about the
  // class and not about the interface.
  EXPECT_EQ(factory->CreateInstance(outer_object.Get(), IUnknown::kIid, aggregated.PutVoid()),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, tc::kLibId, aggregated.PutVoid()), E_NOINTERFACE);
  outer_object.Reset();
  // Had either failed creation left an object behind, the count would not be back to zero.
  EXPECT_EQ(can_unload_(), S_OK);
}

TEST_F(ObjectHostTest, NamesAreFoundWithoutRegardToCase) {
  Ref<IDispatch> object = Create();
  // The first name is the method and the others are its parameters, whose ids are their zero-based
  // positions: Measure has id 2, strText is at 0 and pnLength at 2.
  const std::u16string names[] = {u"mEaSuRe", u"P_NLENGTH", u"strtext", u"nope"};
  int32_t ids[4];
  // Passes only three of the four names; the unknown one is added in the next call, which must
  // then fail and mark that entry.
  EXPECT_EQ(object->GetIDsOfNames(kNullGuid, names, 3, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 0);
  EXPECT_EQ(object->GetIDsOfNames(kNullGuid, names, 4, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[3], DISPID_UNKNOWN);
  const std::u16string unknown = u"Subtract";
  EXPECT_EQ(object->GetIDsOfNames(kNullGuid, &unknown, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

TEST_F(ObjectHostTest, TypeInfoDescribesTheInterface) {
  Ref<IDispatch> object = Create();
  uint32_t count = 0;
  ASSERT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  Ref<ITypeInfo> info;
  // With a count of 1 the only valid index is 0.
  EXPECT_EQ(object->GetTypeInfo(1, 0, info.Put()), DISP_E_BADINDEX);
  ASSERT_EQ(object->GetTypeInfo(0, 0, info.Put()), S_OK);
  std::u16string name, help;
  // -1 stands for the interface itself; other values are dispatch ids, such as 3 for NullAndEmpty
  // below.
  ASSERT_EQ(info->GetDocumentation(-1, &name, &help), S_OK);
  EXPECT_EQ(name, u"ICalc");
  EXPECT_EQ(help, u"ICalc Interface");
  ASSERT_EQ(info->GetDocumentation(3, &name, &help), S_OK);
  EXPECT_EQ(name, u"NullAndEmpty");
  EXPECT_EQ(help, u"method NullAndEmpty");
  EXPECT_EQ(info->GetDocumentation(99, &name, &help), TYPE_E_ELEMENTNOTFOUND);
  const TypeLibDesc* lib = nullptr;
  ASSERT_EQ(info->GetContainingTypeLib(&lib), S_OK);
  EXPECT_EQ(lib->libid, tc::kLibId);
  EXPECT_EQ(lib->major_version, 1);
  EXPECT_EQ(lib->minor_version, 0);

  // The type info keeps the library loaded, as it points into its description.
  object.Reset();
  EXPECT_EQ(can_unload_(), S_FALSE);
  info.Reset();
  EXPECT_EQ(can_unload_(), S_OK);
}

TEST_F(ObjectHostTest, InvokeCarriesInOutAndRetvalArguments) {
  Ref<IDispatch> object = Create();
  // Preset to values the method would not produce, so an output that was never written would show.
  Bstr upper = u"stale";
  int32_t length = -5;
  DispParams params{{Variant::Text(u"Harbor\u00e9"), Variant::TextRef(&upper),
                     Variant::IntRef(&length)}};
  Variant result;
  ASSERT_EQ(object->Invoke(2, kNullGuid, 0, DISPATCH_METHOD, &params, &result, nullptr), S_OK);
  // Only the ASCII letters change; the accented one stays as it is. The length is 7 because it
  // counts UTF-16 units, while UTF-8 would need 8 bytes.
  EXPECT_EQ(upper, u"HARBOR\u00e9");
  EXPECT_EQ(length, 7);
  EXPECT_EQ(result.type, VarType::Int32);
  EXPECT_EQ(result.int_value, 0);

  // A null text arrives as null (and reads as empty); the method can tell.
  params.args[0] = Variant::NullText();
  // Only the first argument was replaced, so the same two variables receive the outputs again. The
  // retval goes from 0 to 1, which is how the method reports a null text.
  ASSERT_EQ(object->Invoke(2, kNullGuid, 0, DISPATCH_METHOD, &params, &result, nullptr), S_OK);
  EXPECT_EQ(upper, u"");
  EXPECT_EQ(result.int_value, 1);

  // An in value may also be passed by reference.
  Bstr by_ref = u"ab";
  params.args[0] = Variant::TextRef(&by_ref);
  ASSERT_EQ(object->Invoke(2, kNullGuid, 0, DISPATCH_METHOD, &params, &result, nullptr), S_OK);
  EXPECT_EQ(upper, u"AB");
}

TEST_F(ObjectHostTest, NullTextStaysDistinctFromEmptyOnTheWayOut) {
  Ref<IDispatch> object = Create();
  CallResult result;
  ASSERT_EQ(CallByName(object.Get(), u"NullAndEmpty", {}, &result), S_OK);
  ASSERT_EQ(result.outputs.size(), 2u);
  EXPECT_EQ(result.outputs[0].type, VarType::Text);
  // Null is a text variant without a value, while the empty text below has a value of length zero;
  // CallFound must copy the optional itself to keep them apart.
  EXPECT_FALSE(result.outputs[0].text.has_value());
  ASSERT_TRUE(result.outputs[1].text.has_value());
  EXPECT_EQ(*result.outputs[1].text, u"");
  // The method declares no retval, so the optional stays empty instead of holding an empty
  // variant.
  EXPECT_FALSE(result.retval);
}

TEST_F(ObjectHostTest, BadCallsGetTheirErrorCodesAndLeaveOutputsAlone) {
  Ref<IDispatch> object = Create();
  // The cases share these two as out targets; they are checked once after the loop, so a write by
  // any failing call is caught.
  int32_t sum = 7;
  Bstr text = u"keep";
  // One failing call and its expected outcome. An arg_err of 99 means that the callee must not
  // write the index; the type mismatches expect the zero-based position of the bad argument.
  struct Case {
    const char* what;
    int32_t dispid;
    uint16_t flags;
    Guid iid;
    std::vector<Variant> args;
    HRESULT expected;
    uint32_t arg_err;
  };
  const Case cases[] = {
      {"unknown dispatch id", 42, DISPATCH_METHOD, kNullGuid, {}, DISP_E_MEMBERNOTFOUND, 99},
      {"property get of a method", 1, DISPATCH_PROPERTYGET, kNullGuid,
       {Variant::Int(1), Variant::Int(2)}, DISP_E_MEMBERNOTFOUND, 99},
      {"interface id not null", 1, DISPATCH_METHOD, tc::kIid,
       {Variant::Int(1), Variant::Int(2)}, DISP_E_UNKNOWNINTERFACE, 99},
      {"too few", 1, DISPATCH_METHOD, kNullGuid, {Variant::Int(1)}, DISP_E_BADPARAMCOUNT, 99},
      {"too many (retval passed)", 1, DISPATCH_METHOD, kNullGuid,
       {Variant::Int(1), Variant::Int(2), Variant::IntRef(&sum)}, DISP_E_BADPARAMCOUNT, 99},
      {"text for int", 1, DISPATCH_METHOD, kNullGuid, {Variant::Int(1), Variant::Text(u"2")},
       DISP_E_TYPEMISMATCH, 1},
      {"empty for int", 1, DISPATCH_METHOD, kNullGuid, {Variant(), Variant::Int(2)},
       DISP_E_TYPEMISMATCH, 0},
      {"int for text", 2, DISPATCH_METHOD, kNullGuid,
       {Variant::Int(3), Variant::TextRef(&text), Variant::IntRef(&sum)}, DISP_E_TYPEMISMATCH, 0},
      {"out by value", 2, DISPATCH_METHOD, kNullGuid,
       {Variant::Text(u"x"), Variant::Text(u"y"), Variant::IntRef(&sum)}, DISP_E_TYPEMISMATCH, 1},
      {"out of the wrong type", 2, DISPATCH_METHOD, kNullGuid,
       {Variant::Text(u"x"), Variant::TextRef(&text), Variant::TextRef(&text)},
       DISP_E_TYPEMISMATCH, 2},
      {"null out reference", 2, DISPATCH_METHOD, kNullGuid,
       {Variant::Text(u"x"), Variant::TextRef(nullptr), Variant::IntRef(&sum)},
       DISP_E_TYPEMISMATCH, 1},
      {"exception inside", 4, DISPATCH_METHOD, kNullGuid, {}, DISP_E_EXCEPTION, 99},
  };
  for (const Case& c : cases) {
    DispParams params{c.args};
    Variant result;
    // Reset for each case, or an index left by an earlier mismatch would hide a missing or
    // unwanted write.
    uint32_t arg_err = 99;
    EXPECT_EQ(object->Invoke(c.dispid, c.iid, 0, c.flags, &params, &result, &arg_err), c.expected)
        << c.what;
    EXPECT_EQ(arg_err, c.arg_err) << c.what;
    EXPECT_EQ(result.type, VarType::Empty) << c.what;
  }
  EXPECT_EQ(sum, 7);
  EXPECT_EQ(text, u"keep");
  // No parameters at all is the same as an empty list.
  EXPECT_EQ(object->Invoke(3, kNullGuid, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  // Combined with DISPATCH_METHOD, the property-get flag is accepted: the call gets as far as the
  // method, whose exception becomes the error code. The flag alone was refused above.
  EXPECT_EQ(object->Invoke(4, kNullGuid, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr,
                           nullptr, nullptr),
            DISP_E_EXCEPTION);
}

TEST_F(ObjectHostTest, CallByNameWithTextsConvertsByTheDescription) {
  Ref<IDispatch> object = Create();
  CallResult result;
  std::string error;
  ASSERT_EQ(CallByNameWithTexts(object.Get(), u"add", {u"-2147483648", u"+5"}, &result, &error),
            S_OK)
      << error;
  // The smallest 32-bit value plus 5. The two texts also cover both signs in front of a number.
  EXPECT_EQ(result.retval->int_value, -2147483643);
  // One above the largest 32-bit value, so conversion fails before the object is invoked.
  EXPECT_EQ(CallByNameWithTexts(object.Get(), u"Add", {u"2147483648", u"1"}, &result, &error),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(error, "argument 1 (nA) is not a 32-bit integer: 2147483648");
  // The digits alone would parse; the trailing letter has to make the whole text invalid.
  EXPECT_EQ(CallByNameWithTexts(object.Get(), u"Add", {u"1", u"1x"}, &result, &error),
            DISP_E_TYPEMISMATCH);
  // Conversion stops when the texts run out, and the count check then compares 1 with 2.
  EXPECT_EQ(CallByNameWithTexts(object.Get(), u"Add", {u"1"}, &result, &error),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(error, "Add takes 2 argument(s), not 1");
  EXPECT_EQ(CallByNameWithTexts(object.Get(), u"Add", {u"1", u"2", u"3"}, &result, &error),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(CallByNameWithTexts(object.Get(), u"Sub", {}, &result, &error), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(error, "unknown method Sub");
  // "12" is passed as text because the description says so, although it would parse as a number.
  // The outputs follow parameter order: the text first, then its length, 2.
  ASSERT_EQ(CallByNameWithTexts(object.Get(), u"Measure", {u"12"}, &result, &error), S_OK);
  ASSERT_EQ(result.outputs.size(), 2u);
  EXPECT_EQ(result.outputs[0].text, u"12");
  EXPECT_EQ(result.outputs[1].int_value, 2);
}

}  // namespace
}  // namespace quay
