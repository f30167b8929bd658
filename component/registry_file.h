// RegistryFile: the registry as a file shared by every process on the machine.
//
// The file lives at $QUAY_REGISTRY when that variable is set, else at
// $QUAY_CONFIG_DIR/registry (/etc/quay/registry when QUAY_CONFIG_DIR is unset). A missing
// file is an empty registry. Readers read it without a lock: writers never change it in
// place. A writer takes an exclusive flock on the companion file PATH.lock (never replaced,
// so every writer locks the same inode), reads the current contents, applies its change,
// writes the result to a temporary file in the same folder and renames it over the registry.
// Two registrations at once are therefore serialised and each sees the other's entries, and a
// reader sees either the old or the new file, never a part. A registry file that cannot be
// parsed is never overwritten. Any thread of any process may call.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "component/registry.h"

namespace quay {

// Where the registry file is, by the rules above.
std::filesystem::path DefaultRegistryPath();

// Loads the registry; 0 on success (a missing file gives an empty registry), -1 with *error.
[[nodiscard]] int ReadRegistry(const std::filesystem::path& path, Registry* registry,
                               std::string* error);

// Applies `change` to the registry under the writers' lock and stores the result atomically.
// The folder is created when missing. 0 on success, -1 with *error (nothing changed then).
[[nodiscard]] int UpdateRegistry(const std::filesystem::path& path,
                                 const std::function<void(Registry&)>& change, std::string* error);

}  // namespace quay
