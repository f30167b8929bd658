// libharborline.so as a page reaches it: registered into a registry file, created by ProgID,
// called late-bound by name, on the real files of a central site.
#include "server/harborgate_object.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "component/class_factory.h"
#include "component/module_exports.h"
#include "component/object.h"
#include "component/object_host.h"
#include "component/registry_file.h"
#include "component/shared_library.h"
#include "server/test_site.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"

namespace quay {
namespace {

using testing::ReadFile;
using testing::Settings;
using testing::SiteFolder;
using testing::Utf16FileBytes;
using testing::WriteFile;

// Gives each test a fresh site folder, a registry file inside it, the loaded library with its
// class registered, and one active node named Harbor. The tests then create objects through the
// host as a page would.
class HarborgateObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before DllRegisterServer below, which writes to the file named here.
    setenv("QUAY_REGISTRY", site_.Path("registry").c_str(), 1);
    std::string error;
    ASSERT_EQ(library_.Open(QUAY_HARBORLINE_PATH, &error), 0) << error;
    can_unload_ = library_.Find<DllCanUnloadNowFunction>("DllCanUnloadNow");
    // An ASSERT, because the tests call this pointer without checking it again.
    ASSERT_NE(can_unload_, nullptr);
    ASSERT_EQ(library_.Find<DllRegisterServerFunction>("DllRegisterServer")(), S_OK);

    WriteFile(site_.Path("harbor.shm"),
              Utf16FileBytes(u"table=sales,insert:sales,insert\r\n"
                             u"field=sale_id,int,4,key,:sale_id,int,4,key,\r\n"));
    site_.WriteServerFile({{u"logfile", site_.PathText("transfer.log")}},
                          {{u"Harbor", site_.NodeSettings(u"active")}});
  }
  void TearDown() override {
    // Runs while library_ and site_ still exist, as members are destroyed after TearDown. The
    // variable goes last so that no later test sees a registry path in a deleted folder.
    FreeUnusedLibraries();
    unsetenv("QUAY_REGISTRY");
  }

  Ref<IDispatch> Create(std::u16string_view prog_id = u"Harborline.Harborgate") {
    Ref<IDispatch> object;
    std::string error;
    EXPECT_EQ(CreateObject(prog_id, &object, &error), S_OK) << error;
    return object;
  }

  // Calls by name with in values; every method of this class must answer S_OK.
  CallResult Call(IDispatch* object, std::u16string_view method, std::vector<Variant> in) {
    // The code is checked with EXPECT, so after a failed call the test goes on with whatever
    // result holds. Callers that need a value check retval themselves or go through CallText.
    CallResult result;
    std::string error;
    EXPECT_EQ(CallByName(object, method, in, &result, &error), S_OK) << error;
    return result;
  }
  std::u16string CallText(IDispatch* object, std::u16string_view method, std::vector<Variant> in) {
    CallResult result = Call(object, method, std::move(in));
    EXPECT_TRUE(result.retval && result.retval->text);
    return result.retval && result.retval->text ? *result.retval->text : u"<none>";
  }

  // Declared first and so destroyed last: the library is closed before the folder with its
  // registry file goes away.
  SiteFolder site_;
  SharedLibrary library_;
  // Points into library_ and is valid only while that stays open.
  DllCanUnloadNowFunction can_unload_ = nullptr;
};

// Compares the whole registry file as text, so an extra, missing or reordered entry fails the test
// as much as a wrong value does.
TEST_F(HarborgateObjectTest, RegistrationWritesExactlyTheClassAndTypeLibraryEntries) {
  // Taken from a symbol of the loaded library, so the expected text follows the library to
  // wherever it was built.
  const std::string path = ModulePathOf(library_.Symbol("DllRegisterServer"));
  // Cuts at the last slash and leaves it out: "/a/b/lib.so" gives "/a/b", the form HELPDIR is
  // expected to have.
  const std::string folder = path.substr(0, path.rfind('/'));
  // Keys stand in plain character order. That is why "Harborline.Harborgate.1" and its subkey come
  // before "Harborline.Harborgate\CLSID": a dot sorts before a backslash.
  const std::string expected =
      "; Quay registry of component classes. Written by quayctl register.\n"
      "[CLSID]\n"
      "[CLSID\\{A06F6695-A565-421E-9745-53142F8F1566}]\n"
      "@=\"Harborgate Class\"\n"
      "[CLSID\\{A06F6695-A565-421E-9745-53142F8F1566}\\InprocServer32]\n"
      "@=\"" + path + "\"\n"
      "\"ThreadingModel\"=\"Free\"\n"
      "[CLSID\\{A06F6695-A565-421E-9745-53142F8F1566}\\ProgID]\n"
      "@=\"Harborline.Harborgate.1\"\n"
      "[CLSID\\{A06F6695-A565-421E-9745-53142F8F1566}\\Programmable]\n"
      "[CLSID\\{A06F6695-A565-421E-9745-53142F8F1566}\\TypeLib]\n"
      "@=\"{AB8A7B38-E204-457C-B854-B9F9F0A95426}\"\n"
      "[CLSID\\{A06F6695-A565-421E-9745-53142F8F1566}\\VersionIndependentProgID]\n"
      "@=\"Harborline.Harborgate\"\n"
      "[Harborline.Harborgate]\n"
      "@=\"Harborgate Class\"\n"
      "[Harborline.Harborgate.1]\n"
      "@=\"Harborgate Class\"\n"
      "[Harborline.Harborgate.1\\CLSID]\n"
      "@=\"{A06F6695-A565-421E-9745-53142F8F1566}\"\n"
      "[Harborline.Harborgate\\CLSID]\n"
      "@=\"{A06F6695-A565-421E-9745-53142F8F1566}\"\n"
      "[Harborline.Harborgate\\CurVer]\n"
      "@=\"Harborline.Harborgate.1\"\n"
      "[Interface]\n"
      "[Interface\\{5BDF856F-694D-4909-B94F-7CF6FBA3E623}]\n"
      "@=\"IHarborgate\"\n"
      "[Interface\\{5BDF856F-694D-4909-B94F-7CF6FBA3E623}\\TypeLib]\n"
      "@=\"{AB8A7B38-E204-457C-B854-B9F9F0A95426}\"\n"
      "\"Version\"=\"1.0\"\n"
      "[TypeLib]\n"
      "[TypeLib\\{AB8A7B38-E204-457C-B854-B9F9F0A95426}]\n"
      "[TypeLib\\{AB8A7B38-E204-457C-B854-B9F9F0A95426}\\1.0]\n"
      "@=\"Harborline 1.0 Type Library\"\n"
      "[TypeLib\\{AB8A7B38-E204-457C-B854-B9F9F0A95426}\\1.0\\0]\n"
      "[TypeLib\\{AB8A7B38-E204-457C-B854-B9F9F0A95426}\\1.0\\0\\linux]\n"
      "@=\"" + path + "\"\n"
      "[TypeLib\\{AB8A7B38-E204-457C-B854-B9F9F0A95426}\\1.0\\FLAGS]\n"
      "@=\"0\"\n"
      "[TypeLib\\{AB8A7B38-E204-457C-B854-B9F9F0A95426}\\1.0\\HELPDIR]\n"
      "@=\"" + folder + "\"\n";
  EXPECT_EQ(ReadFile(site_.Path("registry")), expected);

  // Registering again leaves the same single set.
  ASSERT_EQ(library_.Find<DllRegisterServerFunction>("DllRegisterServer")(), S_OK);
  EXPECT_EQ(ReadFile(site_.Path("registry")), expected);

  ASSERT_EQ(library_.Find<DllUnregisterServerFunction>("DllUnregisterServer")(), S_OK);
  // The class, interface, type library and ProgID keys go with all their subkeys. The three shared
  // top-level keys stay, though nothing is left below them.
  EXPECT_EQ(ReadFile(site_.Path("registry")),
            "; Quay registry of component classes. Written by quayctl register.\n"
            "[CLSID]\n[Interface]\n[TypeLib]\n");
}

// Walks the type description of an object made from each ProgID and checks it against the names
// the object resolves, so that the description and the dispatch ids cannot drift apart.
TEST_F(HarborgateObjectTest, BothProgIdsCreateAHarborgateWithItsTypeDescription) {
  for (std::u16string_view prog_id : {u"Harborline.Harborgate.1", u"Harborline.Harborgate"}) {
    Ref<IDispatch> object = Create(prog_id);
    ASSERT_TRUE(object);
    Ref<IHarborgate> direct;
    EXPECT_EQ(direct.QueryFrom(object.Get()), S_OK);
    // A host in the process also learns what an import stored; nothing yet.
    Ref<IImportReport> report;
    ASSERT_EQ(report.QueryFrom(object.Get()), S_OK);
    std::vector<ImportedTable> tables;
    EXPECT_FALSE(report->TakeImportedTables(1, &tables));
    Ref<ITypeInfo> info;
    ASSERT_EQ(object->GetTypeInfo(0, 0, info.Put()), S_OK);
    const TypeLibDesc* lib = nullptr;
    ASSERT_EQ(info->GetContainingTypeLib(&lib), S_OK);
    EXPECT_EQ(lib->name, u"HARBORLINELib");
    EXPECT_EQ(lib->help, u"Harborline 1.0 Type Library");
    EXPECT_EQ(lib->coclass->help, u"Harborgate Class");
    EXPECT_EQ(lib->interface->help, u"IHarborgate Interface");
    // Stands in dispatch id order, which starts at 1: id 3 is names[2], InitialSchema. Late-bound
    // callers may keep ids, so a reordering in the library must fail here.
    const char16_t* names[] = {u"GetFtpAndConnectAndSchemaAndDestination",
                               u"ParseDataToStore",
                               u"InitialSchema",
                               u"GetFtp",
                               u"GetConnect",
                               u"GetDestination",
                               u"GetSchema",
                               u"GetError",
                               u"GetDescriptor",
                               u"GetInnerHtml",
                               u"ReportError",
                               u"ClearCookie"};
    for (int32_t id = 1; id <= 12; ++id) {
      std::u16string name, help;
      ASSERT_EQ(info->GetDocumentation(id, &name, &help), S_OK);
      EXPECT_EQ(name, names[id - 1]);
      EXPECT_EQ(help, u"method " + name);
      int32_t found = 0;
      const std::u16string lower = [&] {
        std::u16string s = name;
        // Lowers A to Z by adding 32, so 'G' (71) becomes 'g' (103). The method names hold no
        // other capitals.
        for (char16_t& c : s) c = c >= u'A' && c <= u'Z' ? c + 32 : c;
        return s;
      }();
      // The lower-case spelling must find the same id, since pages may write method names in any
      // case.
      EXPECT_EQ(object->GetIDsOfNames(kNullGuid, &lower, 1, 0, &found), S_OK);
      EXPECT_EQ(found, id);
    }
  }
}

// Takes three transfers through the object, one for each way of ending or using it: reported as
// failed, cleared, and imported. Each needs its own InitialSchema, because the first two are gone
// once ended.
TEST_F(HarborgateObjectTest, AllTwelveMethodsAnswerLateBound) {
  Ref<IDispatch> object = Create();

  CallResult lookup = Call(object.Get(), u"GetFtpAndConnectAndSchemaAndDestination",
                           {Variant::Text(u"Harbor"), Variant::Text(u"ann")});
  // The two arguments passed are the in values; the five out values come back in outputs. The
  // first four are null texts, while the fifth, the error, is a text that is empty.
  ASSERT_EQ(lookup.outputs.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(lookup.outputs[i].text.has_value()) << i;
  EXPECT_EQ(lookup.outputs[4].text, u"");

  CallResult opened = Call(object.Get(), u"InitialSchema", {Variant::Text(u"Harbor"),
                                                            Variant::Text(u"ann")});
  ASSERT_TRUE(opened.retval);
  // The cookie must arrive as a 32-bit integer, since the getters refuse an argument of another
  // type.
  ASSERT_EQ(opened.retval->type, VarType::Int32);
  const Variant cookie = Variant::Int(opened.retval->int_value);
  EXPECT_EQ(CallText(object.Get(), u"GetError", {cookie}), u"");
  // The getter hands out enciphered text. The test enciphers the plain text again and compares,
  // which relies on Encipher giving the same output for the same input.
  EXPECT_EQ(CallText(object.Get(), u"GetFtp", {cookie}), Encipher(u"quay:secret:127.0.0.1:21:"));
  EXPECT_EQ(CallText(object.Get(), u"GetConnect", {cookie}),
            Encipher(u"Provider=SQLite;Data Source=local.db;"));
  EXPECT_EQ(CallText(object.Get(), u"GetSchema", {cookie}), Encipher(u"/harbor.shm"));
  EXPECT_EQ(CallText(object.Get(), u"GetDestination", {cookie}), Encipher(u"/harbor.dat"));
  EXPECT_EQ(CallText(object.Get(), u"GetDescriptor", {cookie}), u"the harbour office");
  // Searches for the end of the cell only, so this check does not depend on its class attribute.
  EXPECT_NE(CallText(object.Get(), u"GetInnerHtml", {cookie}).find(u">sales</td>"),
            std::u16string::npos);

  // The client failed: the page reports it, which ends the transfer.
  EXPECT_EQ(CallText(object.Get(), u"ReportError",
                     {cookie, Variant::Text(u"Harbor"), Variant::Text(u"ann"),
                      Variant::Text(u"error:ftp down\n")}),
            u"");
  // The search stops before the line feed of the reported text, because the log writes that as a
  // backslash and an n.
  EXPECT_NE(ReadFile(site_.Path("transfer.log")).find("error:ftp down"), std::string::npos);

  // A second transfer is dropped by ClearCookie; its getters then know nothing.
  const Variant second = Variant::Int(
      Call(object.Get(), u"InitialSchema", {Variant::Text(u"Harbor"), Variant::Text(u"ann")})
          .retval->int_value);
  CallResult cleared = Call(object.Get(), u"ClearCookie", {second});
  // ClearCookie has neither out values nor a return value, so a late-bound caller gets nothing
  // back but the code.
  EXPECT_TRUE(cleared.outputs.empty());
  EXPECT_FALSE(cleared.retval);
  EXPECT_EQ(CallText(object.Get(), u"GetFtp", {second}), u"");

  // The import of a missing data file fails as text; the call itself succeeds.
  const Variant third = Variant::Int(
      Call(object.Get(), u"InitialSchema", {Variant::Text(u"Harbor"), Variant::Text(u"ann")})
          .retval->int_value);
  // Call has already checked for S_OK, so the failure can show only in the returned text.
  EXPECT_NE(CallText(object.Get(), u"ParseDataToStore",
                     {third, Variant::Text(u"Harbor"), Variant::Text(u"ann")}),
            u"");
}

// A null location is looked up like an empty one and ends as an unknown node. InitialSchema still
// succeeds and gives a cookie, through which GetError tells the reason.
TEST_F(HarborgateObjectTest, NullTextsCountAsEmptyAndTheUnknownNodeIsAText) {
  Ref<IDispatch> object = Create();
  CallResult opened = Call(object.Get(), u"InitialSchema", {Variant::NullText(), Variant::Text(u"")});
  ASSERT_TRUE(opened.retval);
  const std::u16string error =
      CallText(object.Get(), u"GetError", {Variant::Int(opened.retval->int_value)});
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(error.rfind(u"error: no this node:", 0), 0u) << ToUtf8(error);
}

// Tells apart the four ways a late-bound call can be refused before it reaches a method: by name,
// argument count, argument type and dispatch id.
TEST_F(HarborgateObjectTest, WrongNamesAndArgumentsAreRefusedWithTheirCodes) {
  Ref<IDispatch> object = Create();
  CallResult result;
  EXPECT_EQ(CallByName(object.Get(), u"InitialSchemas", {}, &result), DISP_E_UNKNOWNNAME);
  // GetFtp takes one argument, the cookie. Its return value is not counted, so both none and two
  // are wrong.
  EXPECT_EQ(CallByName(object.Get(), u"GetFtp", {}, &result), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(CallByName(object.Get(), u"GetFtp", {Variant::Int(1), Variant::Int(2)}, &result),
            DISP_E_BADPARAMCOUNT);
  // A text that reads as a number is not converted to one.
  EXPECT_EQ(CallByName(object.Get(), u"GetFtp", {Variant::Text(u"1")}, &result),
            DISP_E_TYPEMISMATCH);
  // Invoke is called directly because CallByName starts from a name and could not reach an id
  // without one. One integer would suit GetFtp, so only the id is at fault.
  DispParams params{{Variant::Int(1)}};
  // Valid ids run from 1 to 12, so 13 and 0 are the nearest ones outside on either side.
  EXPECT_EQ(object->Invoke(13, kNullGuid, 0, DISPATCH_METHOD, &params, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(object->Invoke(0, kNullGuid, 0, DISPATCH_METHOD, &params, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

TEST_F(HarborgateObjectTest, TheLibraryStaysWhileAnObjectLives) {
  // Being open and registered does not count as use; only live objects do.
  EXPECT_EQ(can_unload_(), S_OK);
  Ref<IDispatch> first = Create();
  Ref<IDispatch> second = Create(u"Harborline.Harborgate.1");
  EXPECT_EQ(can_unload_(), S_FALSE);
  first.Reset();
  // One of the two objects still lives. A flag in place of a count would already allow unloading
  // here and leave second pointing into code that is gone.
  EXPECT_EQ(can_unload_(), S_FALSE);
  second.Reset();
  EXPECT_EQ(can_unload_(), S_OK);
}

// Mixes both ways of calling: a cookie obtained through IHarborgate is read back through
// IDispatch, which works only if both interfaces lead to one cookie store.
TEST_F(HarborgateObjectTest, EarlyBoundCallsReachTheSameObject) {
  Ref<IDispatch> object = Create();
  Ref<IHarborgate> gate;
  ASSERT_EQ(gate.QueryFrom(object.Get()), S_OK);
  int32_t cookie = 0;
  ASSERT_EQ(gate->InitialSchema(u"Harbor", u"ann", &cookie), S_OK);
  Bstr descriptor;
  ASSERT_EQ(gate->GetDescriptor(cookie, &descriptor), S_OK);
  EXPECT_EQ(descriptor, u"the harbour office");
  // A null out pointer is refused with a code instead of being written through, even though the
  // cookie is valid.
  EXPECT_EQ(gate->GetDescriptor(cookie, nullptr), E_POINTER);
  // A cookie is known to the object that issued it, whichever way it is reached.
  EXPECT_EQ(CallText(object.Get(), u"GetDescriptor", {Variant::Int(cookie)}),
            u"the harbour office");
}

// An object of the host's own that aggregates a Harborgate: it hands the Harborgate's
// interfaces out as its own.
class IPageState : public IUnknown {
 public:
  // FindInterface compares with this id before it asks the inner object, so it must differ from
  // the ids a Harborgate answers to.
  static constexpr Guid kIid = MakeGuid("3E5F0C52-7A4B-4C1E-9D2A-6B8F1E0C4D37");
};

// Two objects act as one here. The page owns the identity and the count that callers see, while
// the Harborgate sends the reference counting and queries on its interfaces to the page.
// FindInterface joins the two by passing on what the page does not know.
class Page : public Object<IPageState> {
 public:
  // Passes the page as the outer object and gets back the Harborgate's own IUnknown. That one
  // keeps its own count and does not refer to the page, so holding it in inner_ makes no cycle.
  // The pointer passed is the same one FindInterface gives out as IUnknown.
  HRESULT Aggregate(IClassFactory* factory) {
    return factory->CreateInstance(static_cast<IPageState*>(this), IUnknown::kIid,
                                   inner_.PutVoid());
  }
  void DropInner() { inner_.Reset(); }

 protected:
  void* FindInterface(const Guid& iid) override {
    // IUnknown must be answered here and not by the inner object, or callers would see two
    // identities for one object.
    if (iid == IUnknown::kIid || iid == IPageState::kIid) return static_cast<IPageState*>(this);
    void* found = nullptr;
    // inner_ is empty until Aggregate succeeds, and a query for a foreign interface then finds
    // nothing.
    if (inner_ && Succeeded(inner_->QueryInterface(iid, &found))) {
      // The inner object counted that reference on us; QueryInterface adds its own.
      static_cast<IUnknown*>(found)->Release();
      return found;
    }
    return nullptr;
  }

 private:
  // The page's only hold on the Harborgate. It is released when the page is destroyed, which
  // destroys the Harborgate too.
  Ref<IUnknown> inner_;
};

// Follows an aggregated Harborgate from creation to its end: which interface may be asked for, who
// answers queries, whether calls still work, and which release frees the pair.
TEST_F(HarborgateObjectTest, AHarborgateCanBeAggregated) {
  // The factory is fetched from the library's export because CreateObject, as called above, has no
  // place for an outer object.
  auto get_class_object = library_.Find<DllGetClassObjectFunction>("DllGetClassObject");
  Ref<IClassFactory> factory;
  ASSERT_EQ(get_class_object(&kHarborgateClsid, &IClassFactory::kIid, factory.PutVoid()), S_OK);

  // A plain pointer, kept because Aggregate is not part of IPageState. The references hold the
  // page, so page must not be used after the last of them is reset.
  auto* page = new Page;
  Ref<IPageState> state = Ref<IPageState>::Share(page);
  // With an outer object only the inner IUnknown may be asked for.
  Ref<IUnknown> refused;
  EXPECT_EQ(factory->CreateInstance(state.Get(), IDispatch::kIid, refused.PutVoid()),
            CLASS_E_NOAGGREGATION);
  // A refused creation must leave the out pointer null, or the Ref would later release something
  // it never received.
  EXPECT_FALSE(refused);
  ASSERT_EQ(page->Aggregate(factory.Get()), S_OK);
  // The page's code is not in the library, so this comes from the Harborgate inside it.
  EXPECT_EQ(can_unload_(), S_FALSE);

  // The page answers for the Harborgate's interfaces, and they answer for the page.
  Ref<IDispatch> dispatch;
  // The page itself has no IDispatch; the query goes through FindInterface to the inner object.
  ASSERT_EQ(dispatch.QueryFrom(state.Get()), S_OK);
  Ref<IUnknown> identity, page_identity;
  ASSERT_EQ(identity.QueryFrom(dispatch.Get()), S_OK);
  ASSERT_EQ(page_identity.QueryFrom(state.Get()), S_OK);
  // Asking any interface of one object for IUnknown must give the same pointer, as callers compare
  // it to tell objects apart.
  EXPECT_EQ(identity.Get(), page_identity.Get());
  Ref<IPageState> back;
  // The opposite direction: the Harborgate does not know IPageState, so its IDispatch has to hand
  // the query to the page.
  EXPECT_EQ(back.QueryFrom(dispatch.Get()), S_OK);
  EXPECT_EQ(back.Get(), state.Get());

  const Variant cookie = Variant::Int(
      Call(dispatch.Get(), u"InitialSchema", {Variant::Text(u"Harbor"), Variant::Text(u"ann")})
          .retval->int_value);
  EXPECT_EQ(CallText(dispatch.Get(), u"GetDescriptor", {cookie}), u"the harbour office");

  // References taken through the Harborgate's interfaces keep the page alive; the page's
  // last release destroys the Harborgate with it.
  identity.Reset();
  page_identity.Reset();
  back.Reset();
  state.Reset();
  // dispatch is the last reference left. It is an interface of the inner object, yet it still
  // keeps the whole pair alive.
  EXPECT_EQ(can_unload_(), S_FALSE);
  dispatch.Reset();  // the page's last reference: it drops the Harborgate
  // factory is still held at this point, so S_OK also shows that a reference to the class factory
  // does not keep the library in use.
  EXPECT_EQ(can_unload_(), S_OK);
}

}  // namespace
}  // namespace quay
