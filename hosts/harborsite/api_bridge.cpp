/*
 * Turns a JSON object into a call by name on the held object and its results back into JSON. Call
 * looks the method up through Find in the object's own type information, checks and converts the
 * arguments against that description, makes the call, and names each result after its parameter.
 * The output is written only when the call succeeds; otherwise the error text is set.
 */
#include "hosts/harborsite/api_bridge.h"

#include <climits>

#include "component/object_host.h"
#include "shared/text.h"

namespace quay {
namespace {

// A null text and a value of any type other than Int32 or Text both become JSON null.
nlohmann::json ToJson(const Variant& v) {
  if (v.type == VarType::Int32) return v.int_value;
  if (v.type == VarType::Text) {
    if (!v.text) return nullptr;
    return ToUtf8(*v.text);
  }
  return nullptr;
}

}  // namespace

const MethodDesc* ApiBridge::Find(const std::string& method) const {
  Ref<ITypeInfo> info;
  if (!Succeeded(object_->GetTypeInfo(0, 0, info.Put())) || !info) return nullptr;
  const InterfaceDesc* desc = nullptr;
  if (!Succeeded(info->GetTypeAttr(&desc)) || !desc) return nullptr;
  // The descriptions are static data of the loaded library, which lives as long as object_.
  return desc->FindByName(FromUtf8(method));
}

ApiBridge::Status ApiBridge::Call(const std::string& method, const nlohmann::json& input,
                                  nlohmann::json* output, std::string* error) const {
  const MethodDesc* desc = Find(method);
  if (!desc) {
    *error = "no method " + method;
    return Status::UnknownMethod;
  }
  if (!input.is_object()) {
    *error = "the arguments must be a JSON object";
    return Status::BadArguments;
  }
  // Values are collected in the order the method declares its parameters, whatever the order of
  // the JSON keys.
  std::vector<Variant> in_values;
  for (const ParamDesc& p : desc->params) {
    if (!p.IsIn()) continue;
    const std::string name = ToUtf8(p.name);
    const auto it = input.find(name);
    if (it == input.end()) {
      *error = "missing argument " + name;
      return Status::BadArguments;
    }
    if (p.type == ParamType::Int32) {
      // Compared as 64 bits before narrowing, so 2147483648 is refused instead of wrapping to a
      // negative number. 3.0 is refused too, being a float in JSON.
      if (!it->is_number_integer() || it->get<int64_t>() < INT32_MIN ||
          it->get<int64_t>() > INT32_MAX) {
        *error = "argument " + name + " must be a 32-bit integer";
        return Status::BadArguments;
      }
      in_values.push_back(Variant::Int(static_cast<int32_t>(it->get<int64_t>())));
    } else if (it->is_null()) {
      in_values.push_back(Variant::NullText());
    } else if (it->is_string()) {
      in_values.push_back(Variant::Text(FromUtf8(it->get<std::string>())));
    } else {
      *error = "argument " + name + " must be a text or null";
      return Status::BadArguments;
    }
  }
  // Only input parameters count as known, so naming a pure output parameter is refused too.
  for (const auto& [key, value] : input.items()) {
    bool known = false;
    for (const ParamDesc& p : desc->params) known |= p.IsIn() && ToUtf8(p.name) == key;
    if (!known) {
      *error = "unknown argument " + key;
      return Status::BadArguments;
    }
  }

  CallResult result;
  std::string call_error;
  const HRESULT hr = CallByName(object_.Get(), desc->name, in_values, &result, &call_error);
  if (!Succeeded(hr)) {
    *error = call_error.empty() ? "the call failed" : call_error;
    return Status::CallFailed;
  }
  *output = nlohmann::json::object();
  // Counts only outputs that are not the return value: for out b, retval c, out d, outputs[0] goes
  // to b and outputs[1] to d.
  size_t next_out = 0;
  for (const ParamDesc& p : desc->params) {
    if (p.IsRetval()) {
      if (result.retval) (*output)[ToUtf8(p.name)] = ToJson(*result.retval);
    } else if (p.IsOut() && next_out < result.outputs.size()) {
      (*output)[ToUtf8(p.name)] = ToJson(result.outputs[next_out++]);
    }
  }
  return Status::Ok;
}

}  // namespace quay
