# quay_add_component_library(TARGET OUTPUT SOURCES...): a component library (libOUTPUT.so, built
# by the target TARGET, so that a program may be called OUTPUT) that exports
# only DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer (defined
# in module_exports.cpp from the library's LibraryClassFactory and LibraryRegistration). The object
# layer and the core are linked in statically and stay private to the library, so every
# library counts its own objects. Link its classes with target_link_libraries(TARGET PRIVATE ...).
function(quay_add_component_library name output)
  set(script ${PROJECT_SOURCE_DIR}/component/component.version)
  add_library(${name} SHARED ${ARGN} ${PROJECT_SOURCE_DIR}/component/module_exports.cpp)
  target_link_libraries(${name} PRIVATE quay_component)
  target_link_options(${name} PRIVATE -Wl,--version-script=${script})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${output}
    LINK_DEPENDS ${script}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # A symbol missing from the library fails its link, not its first load. Sanitizer runtimes
  # are resolved by the program that loads the library, so sanitized builds leave them open.
  if(NOT QUAY_SANITIZE AND NOT QUAY_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
