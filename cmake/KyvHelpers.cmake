# kyv_library(<target> DIR <folder> [DEPS <libs...>])
# One static library per top-level folder; every .cpp below the folder belongs to it.
function(kyv_library target)
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${A_DIR}/*.cpp" "${A_DIR}/*.c")
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS "${A_DIR}/*.h")
  if(srcs)
    add_library(${target} STATIC ${srcs} ${hdrs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  else()
    # Nothing built yet in this folder: still a target, so that users can link it.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
endfunction()

# kyv_tests(<folder under tests/> LIBS <libs...>)
# One test executable per *Test.cpp file, so that a test file only needs its own code to build.
# The executable is named after the file (SysObjTest.cpp -> test_SysObjTest).
function(kyv_tests folder)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${folder}/*Test.cpp")
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    set(exe test_${name})
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${A_LIBS} kyv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE KYV_TESTDATA_DIR="${KYV_TESTDATA_DIR}"
      KYV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT 600 LABELS ${folder})
  endforeach()
endfunction()
