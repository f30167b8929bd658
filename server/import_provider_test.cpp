// The import through a provider registered under a name of its own: the open connection's
// dialect tells the engine, so the ledger's catalog query and locks are that engine's and a
// file of a node is stored once. On a real SQLite file and the PostgreSQL server of the test
// run.
#include <gtest/gtest.h>

#include <string>

#include "server/import.h"
#include "server/test_site.h"
#include "shared/db/connection_string.h"
#include "shared/db/db_test_support.h"
#include "shared/db/provider_table.h"
#include "shared/db/recordset.h"
#include "shared/table_def.h"
#include "shared/utf16_file.h"
#include "testing/field_builder.h"

namespace quay {
namespace {

using testing::DataFileBuilder;
using testing::Field;

class ImportProviderTest : public testing::DbFixture {
 protected:
  void SetUp() override {
    DbFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    node_ = Table(u"node");
    ProviderTable& providers = ProviderTable::Global();
    ASSERT_FALSE(providers.Register(kAlias, providers.Find(FromUtf8(GetParam()->name))));
    registered_ = true;
  }

  void TearDown() override {
    if (registered_) ProviderTable::Global().Remove(kAlias);
    if (conn_) {
      try {
        conn_->Execute(u"DELETE FROM quay_import_ledger WHERE node = '" + node_ + u"'");
      } catch (const DbError&) {
        // No ledger: the import never got that far.
      }
    }
    DbFixture::TearDown();
  }

  static constexpr char16_t kAlias[] = u"CentralDb";
  std::u16string node_;
  bool registered_ = false;
  testing::TempDir scratch_;
};

TEST_P(ImportProviderTest, AProviderUnderAnotherNameStoresAFileOnce) {
  const std::u16string table = Table(u"sales");
  const std::u16string type = GetParam()->intType;
  Create(table, u"id " + type + u" PRIMARY KEY, amount " + type);
  TableDef def;
  def.name = table;
  def.operation = u"update_insert";
  def.fields = {Field(u"id", u"int", 4, true), Field(u"amount", u"int", 4)};
  DataFileBuilder data;
  data.Section(table);
  data.Row().Int(1).Int(10);
  data.Row().Int(2).Int(20);
  const std::filesystem::path path = scratch_.path() / "sales.dat";
  data.WriteTo(path);

  ConnectionString alias = ConnectionString::Parse(connect_);
  alias.provider = kAlias;
  const ImportOrigin origin{node_, u"ann", false};
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("import " + std::to_string(run));
    UniqueFile file = OpenFile(FromUtf8(path.string()), "rbe");
    std::u16string error;
    ASSERT_EQ(Import::ImportRows({def}, file.get(), alias.Build(), error, &origin), 0)
        << ToUtf8(error);
    EXPECT_EQ(error.find(u"imported before") != std::u16string::npos, run == 2) << ToUtf8(error);
  }
  Recordset rows;
  rows.Open(u"SELECT id, amount FROM " + table + u" ORDER BY id", *conn_,
            Recordset::CursorType::Static);
  ASSERT_EQ(rows.RecordCount(), 2);
  EXPECT_EQ(rows.Fields().Item(u"amount").Value().AsInt(), 10);
}

INSTANTIATE_TEST_SUITE_P(Backends, ImportProviderTest,
                         ::testing::Values(&testing::SqliteKind(), &testing::PostgresKind()),
                         testing::BackendName);

}  // namespace
}  // namespace quay
