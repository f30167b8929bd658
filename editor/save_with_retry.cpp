/*
 * Each round opens a new AtomicFile, runs the writer and commits; when creating or committing
 * fails, the user's next choice replaces path and the loop starts again.
 */
#include "editor/save_with_retry.h"

#include <optional>

#include "editor/qt_text.h"
#include "editor/toolkit.h"
#include "shared/atomic_file.h"
#include "shared/string_helpers.h"
#include "shared/utf16_file.h"

namespace quay {

bool SaveWithRetry(Toolkit& toolkit, const SaveChooser& chooser, std::u16string& path,
                   int& chosen, const std::function<void(std::FILE*)>& write) {
  bool changed = false;
  for (;;) {
    std::u16string error;
    {
      AtomicFile out;
      if (out.Create(NativePath(path), chooser.mode) == 0) {
        write(out.file());
        if (out.Commit() == 0) return changed;
      }
      // Read inside the block, before out is destroyed, so that nothing its destructor does can
      // replace the error of the failed step.
      error = SystemErrorText();
    }
    // With chosen starting at 0, the sixth failure returns here without a message box: the first
    // path and five chosen ones have been tried.
    if (chosen >= kMaxChosenPaths) return changed;
    toolkit.ShowMessage(ToQString(error), "error", MessageButtons::Ok, MessageIcon::None);
    ChooserRequest request;
    request.kind = ChooserKind::Save;
    request.filter = chooser.filter;
    request.defaultExtension = chooser.defaultExtension;
    request.proposedName = chooser.proposedName;
    request.title = chooser.title;
    const std::optional<QString> choice = toolkit.ChooseFile(request);
    if (!choice) return changed;
    ++chosen;
    path = FromQString(*choice);
    changed = true;
  }
}

}  // namespace quay
