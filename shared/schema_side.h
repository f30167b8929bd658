// Which half of a schema line a reader takes: the central tables (Target, before ":") or the
// node's tables (Source, after ":").
#pragma once

namespace quay {

enum class SchemaSide { Source = 0, Target = 1 };

}  // namespace quay
