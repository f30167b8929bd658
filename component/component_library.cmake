# quay_add_component_library(NAME SOURCES...): a component library (libNAME.so) that exports
# only DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer. The object
# layer and the core are linked in statically and stay private to the library, so every
# library counts its own objects. Link its own classes with target_link_libraries(NAME PRIVATE ...).
function(quay_add_component_library name)
  set(script ${PROJECT_SOURCE_DIR}/component/component.version)
  add_library(${name} SHARED ${ARGN})
  target_link_libraries(${name} PRIVATE quay_component)
  target_link_options(${name} PRIVATE -Wl,--version-script=${script})
  set_target_properties(${name} PROPERTIES
    LINK_DEPENDS ${script}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
