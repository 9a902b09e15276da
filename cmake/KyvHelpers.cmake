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

# kyv_tests(<folder under tests/> LIBS <libs...> [STARTUP <function> HEADER <header>])
# One test executable per *Test.cpp file, so that a test file only needs its own code to build.
# The executable is named after the file (SysObjTest.cpp -> test_SysObjTest). Every executable
# gets the shared test main (tests/support/TestMain.cpp), which calls <function> from <header>
# (the start-up of the top library the tests link; kyv:: unless qualified) before the tests run.
function(kyv_tests folder)
  cmake_parse_arguments(A "" "STARTUP;HEADER" "LIBS" ${ARGN})
  if(A_STARTUP AND NOT A_HEADER OR A_HEADER AND NOT A_STARTUP)
    message(FATAL_ERROR "kyv_tests(${folder}): STARTUP and HEADER go together")
  endif()
  # The main, built once per folder with that folder's start-up.
  string(MAKE_C_IDENTIFIER "kyv_testmain_${folder}" main)
  add_library(${main} OBJECT "${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp")
  target_link_libraries(${main} PRIVATE ${A_LIBS} GTest::gtest)
  if(A_STARTUP AND NOT A_STARTUP MATCHES "::")
    set(A_STARTUP "kyv::${A_STARTUP}")
  endif()
  if(A_STARTUP)
    target_compile_definitions(${main} PRIVATE KYV_TEST_STARTUP=${A_STARTUP}
      KYV_TEST_STARTUP_HEADER="${A_HEADER}")
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${folder}/*Test.cpp")
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    set(exe test_${name})
    add_executable(${exe} ${t} $<TARGET_OBJECTS:${main}>)
    target_link_libraries(${exe} PRIVATE ${A_LIBS} kyv_testsupport GTest::gtest GTest::gmock)
    target_compile_definitions(${exe} PRIVATE KYV_TESTDATA_DIR="${KYV_TESTDATA_DIR}"
      KYV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT 600 LABELS ${folder})
  endforeach()
endfunction()
