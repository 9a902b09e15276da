# kyv_resource_library(<target> DIR <folder>)
# Compiles the files directly in <folder> into a static library that defines
# win::ProgramResourceTable (platform/os/WinResource.h): each file becomes an RT_RCDATA resource
# named after the file up to its first "." (Logo.png -> "Logo"). README.md and CMakeLists.txt
# are not resources. Adding or removing a file re-runs the configuration; editing one rebuilds.
function(kyv_resource_library target)
  cmake_parse_arguments(A "" "DIR" "" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${A_DIR}/*")
  list(FILTER files EXCLUDE REGEX "/(README\\.md|CMakeLists\\.txt)$")
  list(SORT files)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${out}" "-DFILES=${files}"
            -P "${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake"
    DEPENDS ${files} "${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake"
    COMMENT "Embedding program resources"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  # Linked into the os layer, which is a shared library in the sanitizer test builds.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
