// Status: whether an operation of the hosts and tools worked and, when it did not, why.
//
// harborsite and quayctl return a Status from every operation that can fail with a text:
// Status::Ok(), or Status::Error("cannot read accounts: ...") with the text the caller shows.
// The class is [[nodiscard]], so a dropped result does not compile, and it has no conversion
// to bool, so every check is spelled `if (!s.ok())`. A failure names its kind (NotFound,
// InvalidArgument) only where a caller answers the kinds differently, as the site's API
// does (404, 400); any other failure is a plain Error. A plain value; thread-compatible.
#pragma once

#include <string>
#include <utility>

namespace quay {

class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(Kind::Ok, std::string()); }
  static Status Error(std::string message) { return Status(Kind::Error, std::move(message)); }
  static Status NotFound(std::string message) {
    return Status(Kind::NotFound, std::move(message));
  }
  static Status InvalidArgument(std::string message) {
    return Status(Kind::InvalidArgument, std::move(message));
  }

  bool ok() const { return kind_ == Kind::Ok; }
  bool IsNotFound() const { return kind_ == Kind::NotFound; }
  bool IsInvalidArgument() const { return kind_ == Kind::InvalidArgument; }
  // Why it failed; empty when ok().
  const std::string& message() const { return message_; }

 private:
  enum class Kind { Ok, Error, NotFound, InvalidArgument };

  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace quay
