/*
 * Builds a site in three stages: tables, nodes and accounts; then a week of made-up records
 * written straight into the history store; then live syncs once the site has started. Seed writes
 * one record per call. The harbour counters in the result are raised by hand next to the records
 * and runs they count, so the two must change together. A check that fails in Require throws and
 * ends the setup.
 */
#include "e2e/dashboard_site.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

#include "hosts/harborsite/history/history_config.h"
#include "hosts/harborsite/history/history_store.h"
#include "shared/status.h"

namespace quay::e2e {
namespace {

constexpr double kDay = 86400;

void Require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void Require(const Status& status) { Require(status.ok(), status.message()); }

// A transfer as harborsite records it, ending `seconds` after `started`.
void Seed(HistoryStore& store, const std::string& location, const std::string& account,
          double started, double seconds, FailureKind failure, const std::string& outcome,
          int rows) {
  TransferRecord r;
  r.location = location;
  r.account = account;
  r.started = started;
  r.ended = started + seconds;
  r.failure = failure;
  r.outcome = outcome;
  // Only a success gets a table entry and a row count; for a failure the rows argument is not
  // used.
  if (failure == FailureKind::None) {
    r.tables = {{"stock", rows, std::nullopt, std::nullopt}};
    r.rows_moved = rows;
  }
  // A client failure gets no import time. A success or an import failure gets a third of the whole
  // duration, so 6 s gives 2 s.
  if (failure == FailureKind::None || failure == FailureKind::Import) r.import_seconds = seconds / 3;
  Require(store.Add(r));
}

}  // namespace

DashboardSite SetUpDashboardSite(TransferSite& site) {
  DashboardSite out{"admin", RandomPassword(), "harbour-node", RandomPassword(), 0, 0};
  Execute(site.central_connect(), "CREATE TABLE stock (item varchar(50), qty integer)");
  Execute(site.node_connect(), "CREATE TABLE stock (item TEXT, qty INTEGER)");
  Execute(site.node_connect(),
          "INSERT INTO stock VALUES ('rope', 12), ('tar', 3), ('sailcloth', 40)");
  // Created at the node alone: the last check below relies on depot's import failing for want of
  // this table at the centre.
  Execute(site.node_connect(), "CREATE TABLE crates (item TEXT)");
  Execute(site.node_connect(), "INSERT INTO crates VALUES ('figs'), ('dates')");

  const std::string stock = "table=stock,insert:stock,insert\n"
                            "field=item,varchar,50,,:item,varchar,50,,\n"
                            "field=qty,int,4,,:qty,int,4,,\n";
  const std::string crates = "table=crates,insert:crates,insert\n"
                             "field=item,varchar,50,,:item,varchar,50,,\n";
  site.AddNode({"harbour", "active", "Harbour shop", stock, "", "", "", ""});
  site.AddNode({"depot", "active", "Depot", crates, "", "", "", ""});
  site.AddNode({"pier", "active", "Pier kiosk", stock, "", "", "", ""});
  site.AddNode({"lighthouse", "active", "Lighthouse", stock, "", "", "", ""});
  site.WriteServerFile();
  site.AddAccount(out.admin, out.admin_password, {"harbour", "depot", "pier", "lighthouse"},
                  /*admin=*/true);
  site.AddAccount(out.node, out.node_password, {"harbour"});

  // The past week, twice a day at harbour, once a day elsewhere.
  HistoryConfig config;
  std::u16string connect;
  Require(config.ConnectString(site.site_dir(), &connect));
  HistoryStore store(connect);
  const double now = static_cast<double>(std::time(nullptr));
  // Rounds down to midnight UTC. The loop counts days back from it and stops at 1, so the seeded
  // records all lie before today's live runs.
  const double midnight = std::floor(now / kDay) * kDay;
  for (int day = 7; day >= 1; --day) {
    const double base = midnight - day * kDay;
    for (int half = 0; half < 2; ++half) {
      const double started = base + (half ? 17.5 : 6.25) * 3600;
      // The one failure among harbour's 14 seeded slots, which leaves 13 successes.
      if (day == 3 && half == 1) {
        Seed(store, "harbour", out.node, started, 4, FailureKind::Client,
             "error:when connect ftp server\n", 0);
        ++out.harbour_failures;
        continue;
      }
      // Varies the count between 180 and 450 without randomness: the evening of day 7 gives 26 % 7
      // = 5, so 405 rows and a duration of 9.25 s.
      const int rows = 180 + 45 * ((day * 3 + half * 5) % 7);
      Seed(store, "harbour", out.node, started, 2.5 + rows / 60.0, FailureKind::None, "", rows);
      ++out.harbour_successes;
    }
    if (day >= 3) {
      Seed(store, "depot", out.admin, base + 7 * 3600, 3.2, FailureKind::None, "", 90 + day * 11);
    } else {
      Seed(store, "depot", out.admin, base + 7 * 3600, 1.4, FailureKind::Import,
           "error:restore data failed\nerror:no such table: crates\n", 0);
    }
    // Day 1 gets no record, so pier's newest one is from day 2.
    if (day >= 2) Seed(store, "pier", out.admin, base + 9 * 3600, 5.5, FailureKind::None, "", 60 + day);
  }

  site.Start();
  const auto first = site.Sync("harbour", out.node, out.node_password);
  Require(first.exit_code == 0, "harbour's transfer failed: " + first.output);
  Execute(site.node_connect(), "INSERT INTO stock VALUES ('oakum', 9)");
  const auto second = site.Sync("harbour", out.node, out.node_password);
  Require(second.exit_code == 0, "harbour's second transfer failed: " + second.output);
  // Added once both runs have exited with 0: 13 seeded and 2 live make 15.
  out.harbour_successes += 2;
  const auto depot = site.Sync("depot", out.admin, out.admin_password);
  Require(depot.exit_code == 1, "depot's import should fail: " + depot.output);
  return out;
}

}  // namespace quay::e2e
