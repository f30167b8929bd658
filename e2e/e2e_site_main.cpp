// e2e_site COMMAND [ARG...]: runs COMMAND next to a live central site.
//
// Sets up a TransferSite with one node, "site1", whose schema shows every kind of summary
// cell (a condition list with characters that HTML must escape, a table without conditions),
// one account with a random password, starts harborsite on loopback, and runs COMMAND with
//   QUAY_E2E_URL       the site's base URL
//   QUAY_E2E_USER      the account's name
//   QUAY_E2E_PASSWORD  its password
//   QUAY_E2E_LOCATION  the node's location
// in its environment. Exits with COMMAND's exit code; stops harborsite and removes the site.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/transfer_site.h"

namespace {

std::string RandomPassword() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string password;
  for (int i = 0; i < 20; ++i) {
    const unsigned char c = static_cast<unsigned char>(random.get());
    password += kChars[c % (sizeof kChars - 1)];
  }
  return password;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: e2e_site COMMAND [ARG...]\n";
    return 2;
  }
  try {
    quay::e2e::TransferSite site;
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
    const std::string password = RandomPassword();
    site.AddAccount("viewer", password, {"site1"});
    const std::string url = site.Start();

    setenv("QUAY_E2E_URL", url.c_str(), 1);
    setenv("QUAY_E2E_USER", "viewer", 1);
    setenv("QUAY_E2E_PASSWORD", password.c_str(), 1);
    setenv("QUAY_E2E_LOCATION", "site1", 1);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      execvp(argv[1], argv + 1);
      std::perror(argv[1]);
      _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  } catch (const std::exception& e) {
    std::cerr << "e2e_site: " << e.what() << "\n";
    return 1;
  }
}
