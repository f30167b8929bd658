/*
 * Turns a JSON object into a positional argument list, calls the object by name and turns the
 * results back into JSON. Call gets the parameter list from Find and walks it twice, once to fill
 * the inputs and once to name the outputs, so declaration order ties both sides together.
 * Arguments are checked in full before the object is called.
 */
#include "hosts/harborsite/api/api_bridge.h"

#include <climits>

#include "component/object_host.h"
#include "shared/text.h"

namespace quay {
namespace {

// A null text and a value of any other type both come out as JSON null.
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

Status ApiBridge::Call(const std::string& method, const nlohmann::json& input,
                       nlohmann::json* output) const {
  const MethodDesc* desc = Find(method);
  if (!desc) return Status::NotFound("no method " + method);
  if (!input.is_object()) return Status::InvalidArgument("the arguments must be a JSON object");
  std::vector<Variant> in_values;
  // The values are pushed in declaration order, whatever order the JSON members have.
  for (const ParamDesc& p : desc->params) {
    if (!p.IsIn()) continue;
    const std::string name = ToUtf8(p.name);
    const auto it = input.find(name);
    if (it == input.end()) return Status::InvalidArgument("missing argument " + name);
    if (p.type == ParamType::Int32) {
      // The type is tested first because get would throw on a text. Reading 64 bits lets
      // 2147483648 be refused instead of wrapping to -2147483648.
      if (!it->is_number_integer() || it->get<int64_t>() < INT32_MIN ||
          it->get<int64_t>() > INT32_MAX) {
        return Status::InvalidArgument("argument " + name + " must be a 32-bit integer");
      }
      in_values.push_back(Variant::Int(static_cast<int32_t>(it->get<int64_t>())));
    } else if (it->is_null()) {
      in_values.push_back(Variant::NullText());
    } else if (it->is_string()) {
      in_values.push_back(Variant::Text(FromUtf8(it->get<std::string>())));
    } else {
      return Status::InvalidArgument("argument " + name + " must be a text or null");
    }
  }
  // The reverse check catches misspelled names; an out parameter's name counts as unknown too.
  for (const auto& [key, value] : input.items()) {
    bool known = false;
    for (const ParamDesc& p : desc->params) known |= p.IsIn() && ToUtf8(p.name) == key;
    if (!known) return Status::InvalidArgument("unknown argument " + key);
  }

  CallResult result;
  std::string call_error;
  const HRESULT hr = CallByName(object_.Get(), desc->name, in_values, &result, &call_error);
  if (!Succeeded(hr)) return Status::Error(call_error.empty() ? "the call failed" : call_error);
  *output = nlohmann::json::object();
  // The retval arrives apart from the other outputs, so it must not advance this index. With out
  // a, retval r, out b, outputs[0] goes to a and outputs[1] to b.
  size_t next_out = 0;
  for (const ParamDesc& p : desc->params) {
    if (p.IsRetval()) {
      if (result.retval) (*output)[ToUtf8(p.name)] = ToJson(*result.retval);
    } else if (p.IsOut() && next_out < result.outputs.size()) {
      (*output)[ToUtf8(p.name)] = ToJson(result.outputs[next_out++]);
    }
  }
  return Status::Ok();
}

bool ApiBridge::TakeImportedTables(int32_t cookie, std::vector<ImportedTable>* tables) const {
  Ref<IImportReport> report;
  if (report.QueryFrom(object_.Get()) != S_OK) return false;
  return report->TakeImportedTables(cookie, tables);
}

}  // namespace quay
