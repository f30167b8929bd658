// A small component used by the object layer's tests: class Calc (ProgIDs "QuayTest.Calc.1"
// and "QuayTest.Calc") with a dispatch interface ICalc covering every kind of argument the
// layer carries. Built as its own library (quay_test_component) and loaded by ProgID like
// any registered component.
//
//   1 Add(nA in int, nB in int, p_nSum out retval int)
//   2 Measure(strText in text, p_strUpper out text, p_nLength out int, p_bNull out retval int)
//       upper-cases ASCII, counts units, answers 1 when strText was null
//   3 NullAndEmpty(p_strNull out text, p_strEmpty out text)
//   4 Throw() throws inside the object
#pragma once

#include "component/guid.h"

namespace quay::test_component {

inline constexpr Guid kLibId = MakeGuid("EF2150AD-9F40-45FC-8C84-B9C79756A9B2");
inline constexpr Guid kClsid = MakeGuid("B1B2D6DE-A056-443F-8142-BF8473CDE0D1");
inline constexpr Guid kIid = MakeGuid("6C0D3E1A-5B7F-4E26-9A41-2F8D7C5B3E90");
inline constexpr char16_t kProgId[] = u"QuayTest.Calc.1";
inline constexpr char16_t kVersionIndependentProgId[] = u"QuayTest.Calc";

}  // namespace quay::test_component
