// ApiBridge: calls a component's methods by name with JSON arguments.
//
// One generic path for every method: the method and its parameters are looked up in the
// object's own type description (GetTypeInfo), the JSON object's members are matched to the in
// parameters by name (ints as numbers, texts as strings, a null text as null), the call goes
// through GetIDsOfNames and Invoke, and the outputs come back as a JSON object keyed by the out
// parameters' names (the retval included). The bridge holds one reference to the object and
// is as thread-safe as the object it calls.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "component/dispatch.h"
#include "server/import_report.h"
#include "shared/status.h"

namespace quay {

class ApiBridge {
 public:
  explicit ApiBridge(Ref<IDispatch> object) : object_(std::move(object)) {}

  // The method's description (null when the object has no such method); valid while the
  // bridge lives.
  const MethodDesc* Find(const std::string& method) const;

  // Calls `method` with the in arguments of `input`; when it worked, *output holds the
  // outputs. NotFound for a method the object does not have, InvalidArgument for arguments
  // that do not fit it, Error when the call itself failed.
  Status Call(const std::string& method, const nlohmann::json& input,
              nlohmann::json* output) const;

  // What the object's import under `cookie` stored, when the object reports its imports
  // (IImportReport) and kept one for the cookie.
  bool TakeImportedTables(int32_t cookie, std::vector<ImportedTable>* tables) const;

 private:
  Ref<IDispatch> object_;
};

}  // namespace quay
