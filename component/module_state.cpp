/*
 * Holds the linked module's one ModuleState, constructed on first use.
 */
#include "component/module_state.h"

namespace quay {

ModuleState& ThisModule() {
  static ModuleState state;
  return state;
}

}  // namespace quay
