// Drawing a control: IViewObject, which a host asks to paint a control onto its surface, and
// DrawTarget, the small drawing interface the host implements for it.
//
// The host owns the DrawTarget and keeps it alive during Draw. Coordinates are in the host's
// units; right and bottom are exclusive. Draw runs on the control's thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "component/unknown.h"

namespace quay {

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// How a text is placed relative to the point given to DrawText.
enum class TextAnchor : uint8_t {
  // The middle of the text's baseline lies on the point.
  BaselineCentre,
};

class DrawTarget {
 public:
  virtual ~DrawTarget() = default;
  // A rectangle outline on `bounds`, filled with the background.
  virtual void DrawRectangle(const Rect& bounds) = 0;
  virtual void DrawText(int32_t x, int32_t y, TextAnchor anchor, std::u16string_view text) = 0;
};

class IViewObject : public IUnknown {
 public:
  static constexpr Guid kIid = MakeGuid("D8E75D35-0940-46AE-8279-A494DB6D5F71");

  [[nodiscard]] virtual HRESULT Draw(DrawTarget* target, const Rect& bounds) = 0;

 protected:
  ~IViewObject() = default;
};

}  // namespace quay
