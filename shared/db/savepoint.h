// Savepoint: a named point inside the connection's open transaction that the work done after
// it can be undone to, without giving up the transaction. Set when constructed; its owner
// either releases it (the work stays) or rolls back to it; one still open when it goes out
// of scope is rolled back to and released, so a path that leaves by an exception undoes its
// own half-done work and nothing more.
//
// Borrows its Connection, which must outlive it and which keeps a list of the savepoints
// open on it: a transaction that ends (commit, rollback, Close) ends them too, and they then
// send nothing more. Savepoints nest; the inner one ends before the outer. Used by the thread
// that uses the connection. Failures throw DbError.
#pragma once

#include <string>

namespace quay {

class Connection;

class Savepoint {
 public:
  // Sets the savepoint `name` (an SQL identifier). Throws DbError.
  Savepoint(Connection& connection, std::string name);
  // Rolls back to the savepoint and releases it when it is still open; a failure there has
  // nobody to report to and is dropped (the transaction's own end reports it).
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  // Keeps the work done since the savepoint was set, and ends it. When the engine refuses,
  // the savepoint stays open and the DbError propagates.
  void Release();
  // Undoes the work done since the savepoint was set; it stays open for the work that
  // follows. When the rollback fails (the engine may have ended the whole transaction with
  // the failure that led here) the savepoint is ended and the DbError propagates.
  void RollBack();

  // Whether the savepoint is still open (neither released nor ended with its transaction).
  bool open() const { return connection_ != nullptr; }

 private:
  friend class Connection;
  // Takes the savepoint off the connection's list of open ones.
  void Forget() noexcept;

  Connection* connection_;  // null once ended
  std::string name_;
};

}  // namespace quay
