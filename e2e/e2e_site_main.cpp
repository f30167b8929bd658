// e2e_site [--dashboard] COMMAND [ARG...]: runs COMMAND next to a live central site.
//
// Sets up a TransferSite with one node, "site1", whose schema shows every kind of summary
// cell (a condition list with characters that HTML must escape, a table without conditions),
// one account with a random password, starts harborsite on loopback, and runs COMMAND with
//   QUAY_E2E_URL       the site's base URL
//   QUAY_E2E_USER      the account's name
//   QUAY_E2E_PASSWORD  its password
//   QUAY_E2E_LOCATION  the node's location
// in its environment. Exits with COMMAND's exit code; stops harborsite and removes the site.
//
// With --dashboard the site is SetUpDashboardSite's (e2e/dashboard_site.h): a week of history
// and today's real transfers, which need the FTP server (without it: exit 77, a skip, except
// in CI). COMMAND then gets
//   QUAY_E2E_URL, QUAY_E2E_ADMIN, QUAY_E2E_ADMIN_PASSWORD, QUAY_E2E_NODE_USER,
//   QUAY_E2E_NODE_PASSWORD, QUAY_E2E_HARBOUR_SUCCESSES, QUAY_E2E_HARBOUR_FAILURES
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/dashboard_site.h"
#include "e2e/transfer_site.h"
#include "testing/test_env.h"

namespace {

// Runs argv to its end; its exit code.
int RunChild(char** argv) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    execvp(argv[0], argv);
    std::perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool dashboard = argc > 1 && std::string(argv[1]) == "--dashboard";
  if (dashboard) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::cerr << "usage: e2e_site [--dashboard] COMMAND [ARG...]\n";
    return 2;
  }
  try {
    quay::e2e::TransferSite site;
    if (dashboard) {
      if (quay::testing::Env("QUAY_TEST_FTP").empty()) {
        std::cerr << "e2e_site: the dashboard site needs QUAY_TEST_FTP (scripts/with-test-servers)\n";
        return quay::testing::Env("CI") == "true" ? 1 : 77;
      }
      const quay::e2e::DashboardSite made = quay::e2e::SetUpDashboardSite(site);
      setenv("QUAY_E2E_URL", site.url().c_str(), 1);
      setenv("QUAY_E2E_ADMIN", made.admin.c_str(), 1);
      setenv("QUAY_E2E_ADMIN_PASSWORD", made.admin_password.c_str(), 1);
      setenv("QUAY_E2E_NODE_USER", made.node.c_str(), 1);
      setenv("QUAY_E2E_NODE_PASSWORD", made.node_password.c_str(), 1);
      setenv("QUAY_E2E_HARBOUR_SUCCESSES", std::to_string(made.harbour_successes).c_str(), 1);
      setenv("QUAY_E2E_HARBOUR_FAILURES", std::to_string(made.harbour_failures).c_str(), 1);
      return RunChild(argv + 1);
    }
    quay::e2e::TransferSite::Node node;
    node.name = "site1";
    node.descriptor = "Harbour shop";
    node.schema =
        "table=sales,update_insert:sales,update_insert\n"
        "field=sale_id,int,4,key,:sale_id,int,4,key,\n"
        "field=shop,char,20,key,:shop,char,20,key,shop<>'<b>X&Y</b>'\n"
        "field=amount,double,8,,:amount,double,8,,amount>0\n"
        "table=stock,insert:stock,insert\n"
        "field=item,varchar,50,,:item,varchar,50,,\n"
        "field=qty,int,4,,:qty,int,4,,\n";
    site.AddNode(node);
    site.WriteServerFile();
    const std::string password = quay::e2e::RandomPassword();
    site.AddAccount("viewer", password, {"site1"});
    const std::string url = site.Start();

    setenv("QUAY_E2E_URL", url.c_str(), 1);
    setenv("QUAY_E2E_USER", "viewer", 1);
    setenv("QUAY_E2E_PASSWORD", password.c_str(), 1);
    setenv("QUAY_E2E_LOCATION", "site1", 1);
    return RunChild(argv + 1);
  } catch (const std::exception& e) {
    std::cerr << "e2e_site: " << e.what() << "\n";
    return 1;
  }
}
