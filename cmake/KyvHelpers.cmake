# kyv_library(<target> DIR <folder> [DEPS <libs...>] [ALONE <sources...>])
# One library per top-level folder; every .cpp below the folder belongs to it. Static, except in
# the sanitizer test builds (KYV_SHARED_LIBS): there each of the hundred and more test executables
# would otherwise carry its own instrumented copy of every library it links, a hundred
# megabytes apiece, gigabytes in all and most of the link time.
option(KYV_SHARED_LIBS "Build the project's libraries as shared libraries" OFF)
if(KYV_SHARED_LIBS)
  set(KYV_LIBRARY_KIND SHARED)
else()
  set(KYV_LIBRARY_KIND STATIC)
endif()
# KYV_UNITY_BUILD compiles a library's sources in batches of KYV_UNITY_BATCH_SIZE, each batch one
# compilation that includes its sources one after the other: the headers they share are parsed,
# and the inline functions they use compiled, once per batch instead of once per source. The
# sanitizer builds of the test scripts turn it on (it halves the libraries' compile time there);
# it stays off by default, since an edit to one source then recompiles its whole batch. Names of
# a source's own (anonymous namespace, static) are therefore unique within its library, and
# sources whose headers define plain macros are compiled on their own (ALONE, relative to DIR).
# Batches of 8 measured best: 16 saves little more compile time and leaves fewer batches to run
# in parallel; a precompiled header of the standard headers on top made it slower.
option(KYV_UNITY_BUILD "Compile each library's sources in batches (unity build)" OFF)
set(KYV_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a library in a unity build")
function(kyv_library target)
  cmake_parse_arguments(A "" "DIR" "DEPS;ALONE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${A_DIR}/*.cpp" "${A_DIR}/*.c")
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS "${A_DIR}/*.h")
  if(srcs)
    add_library(${target} ${KYV_LIBRARY_KIND} ${srcs} ${hdrs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS})
    if(KYV_UNITY_BUILD)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON
        UNITY_BUILD_BATCH_SIZE ${KYV_UNITY_BATCH_SIZE})
      list(TRANSFORM A_ALONE PREPEND "${A_DIR}/")
      set_source_files_properties(${A_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  else()
    # Nothing built yet in this folder: still a target, so that users can link it.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
endfunction()

# What every test file is compiled and linked with: the libraries it tests, the shared test
# support and the test framework. Where the sources and conformance files are is asked of the
# test support (kyvtest::SourceDir, kyvtest::TestDataDir), never compiled into a test file.
function(kyv_test_settings target libs)
  target_link_libraries(${target} PRIVATE ${libs} kyv_testsupport GTest::gtest GTest::gmock)
  if(KYV_PCH_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE ${KYV_PCH_COMPILE_OPTIONS})
  endif()
  # Under the sanitizers the test files themselves are optimised only lightly: their code is
  # mostly assertions, which take the compiler far longer to optimise fully than to run, and
  # the libraries they test keep their own optimisation. (Without any optimisation the templates
  # that tests instantiate, sorting for one, run several times slower.)
  if(KYV_SANITIZE)
    target_compile_options(${target} PRIVATE -Og)
  endif()
  # The undefined-behaviour checks guard the libraries, which keep them; in the test files they
  # would only instrument assertion macros, and they cost four tenths of those files' compile
  # time, the largest share of the test command on a small machine. The address checks stay.
  if(KYV_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined,float-cast-overflow)
  endif()
  # In a unity batch the test files are included files, so GCC takes a file's fixtures (kept in
  # its anonymous namespace) for types of a header and warns at every test deriving from them;
  # each file is still compiled exactly once, which is what the warning is about.
  if(KYV_TEST_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Headers nearly every test file includes; they go into each folder's precompiled header.
set(KYV_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <array> <atomic>
  <chrono> <cmath> <cstdint> <cstring> <filesystem> <functional> <map> <memory> <mutex>
  <string> <string_view> <thread> <vector>)
# A compiler cache can only reuse compilations that include a precompiled header when the
# preprocessor keeps the header's mark in its output.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KYV_PCH_COMPILE_OPTIONS -fpch-preprocess)
endif()

# kyv_add_gtest(<executable> <test name> <label> [<case prefix>])
# A test executable of its own (the fuzz replays) is one CTest test that runs all its cases in one
# process: starting a sanitized process (and the libraries' start-up in it) costs more than most
# cases, so one process per case would spend most of the test command starting processes. A
# failure still names its cases in the output. KYV_TEST_PER_CASE makes every case a test of its
# own, for `ctest -R <case>` while working on a unit.
option(KYV_TEST_PER_CASE "One CTest test per GoogleTest case instead of per test file" OFF)
function(kyv_add_gtest exe name label)
  if(KYV_TEST_PER_CASE)
    gtest_discover_tests(${exe} TEST_PREFIX "${ARGN}" DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 600 LABELS ${label})
  else()
    add_test(NAME ${name} COMMAND ${exe})
    set_tests_properties(${name} PROPERTIES TIMEOUT 1200 LABELS ${label})
  endif()
endfunction()

# The test files of an executable are compiled a few at a time, as one source each (a unity
# build): most of a test file's compile time goes to the project's headers and to the templates
# and inline functions the assertions instantiate, which a batch parses and emits once for all its
# files. The batches stay small, so that on a machine of two cores the last of them does not
# compile alone long after the others are done. The files of a batch share one translation unit,
# anonymous namespaces included: test files therefore give their helpers, fixtures and constants
# names of their own within their folder, and a file whose headers leave behind macros that a
# later file cannot take is compiled alone (kyv_test_file ALONE), as is a file with definitions
# of its own (kyv_test_file DEFINES). KYV_TEST_UNITY_BUILD=OFF compiles every file alone.
option(KYV_TEST_UNITY_BUILD "Compile the test files of an executable in batches (unity build)" ON)
set(KYV_TEST_UNITY_BATCH_SIZE 8 CACHE STRING "Test files compiled together in one unity batch")

# kyv_tests(<folder under tests/> LIBS <libs...> [STARTUP <function> HEADER <header>])
# One test executable per folder of *Test.cpp files (tests/core/text -> test_core_text): linking
# and loading a sanitized executable costs far more than compiling a test file, so the files of a
# folder share one. Each file is still a CTest test of its own, named after it (qxIniTest.cpp ->
# qxIniTest), which runs the folder's executable on that file's tests alone
# (--kyv_test_file=qxIniTest.cpp), in a process of its own as before. Every executable gets the
# shared test main (tests/support/TestMain.cpp), which calls <function> from <header> (the
# start-up of the top library the tests link; kyv:: unless qualified) before the tests run.
# A test file that needs more than the folder's libraries says so with kyv_test_file().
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
  # The test framework's headers, parsed once per folder instead of once per test file. The
  # header is built by an object library of its own with exactly the settings of the folder's
  # test files, so that the compiler accepts it for every one of them.
  string(MAKE_C_IDENTIFIER "kyv_testpch_${folder}" pch)
  add_library(${pch} OBJECT "${CMAKE_SOURCE_DIR}/tests/support/TestPch.cpp")
  kyv_test_settings(${pch} "${A_LIBS}")
  target_precompile_headers(${pch} PRIVATE ${KYV_TEST_PCH_HEADERS})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${folder}/*Test.cpp")
  set(dirs "")
  foreach(t ${tests})
    get_filename_component(dir ${t} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(dir ${dirs})
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}/tests" "${dir}")
    string(MAKE_C_IDENTIFIER "test_${rel}" exe)
    set(srcs "")
    set(names "")
    foreach(t ${tests})
      get_filename_component(tdir ${t} DIRECTORY)
      if(tdir STREQUAL dir)
        list(APPEND srcs ${t})
        get_filename_component(file ${t} NAME)
        string(APPEND names "\"${file}\", ")
      endif()
    endforeach()
    # The executable's test files, which its main checks every test against.
    set(list "${CMAKE_CURRENT_BINARY_DIR}/${exe}_files.cpp")
    file(CONFIGURE OUTPUT "${list}" CONTENT
      "extern const char* const KyvTestFiles[];\nconst char* const KyvTestFiles[] = {@names@nullptr};\n"
      @ONLY)
    set_source_files_properties(${list} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
      SKIP_UNITY_BUILD_INCLUSION ON)
    add_executable(${exe} ${srcs} ${list} $<TARGET_OBJECTS:${main}>)
    kyv_test_settings(${exe} "${A_LIBS}")
    target_precompile_headers(${exe} REUSE_FROM ${pch})
    if(KYV_TEST_UNITY_BUILD)
      set_target_properties(${exe} PROPERTIES UNITY_BUILD ON
        UNITY_BUILD_BATCH_SIZE ${KYV_TEST_UNITY_BATCH_SIZE})
    endif()
    if(KYV_TEST_PER_CASE)
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
        PROPERTIES TIMEOUT 600 LABELS ${folder})
    endif()
    foreach(t ${srcs})
      get_filename_component(name ${t} NAME_WE)
      get_filename_component(file ${t} NAME)
      set_property(GLOBAL PROPERTY KYV_TEST_TARGET_${name} ${exe})
      set_property(GLOBAL PROPERTY KYV_TEST_SOURCE_${name} ${t})
      if(NOT KYV_TEST_PER_CASE)
        add_test(NAME ${name} COMMAND ${exe} --kyv_test_file=${file})
        # Processes of one program share what the system names after the program's path (the
        # instance mutex that the instance and screen-saver checks see, the log file): the
        # files of a folder run one after the other, as they did with an executable each.
        set_tests_properties(${name} PROPERTIES TIMEOUT 1200 LABELS ${folder} RESOURCE_LOCK ${exe})
      endif()
    endforeach()
  endforeach()
endfunction()

# kyv_test_file(<test file name> [ALONE] [LIBS <libs...>] [DEFINES <definitions...>]
#               [DEPENDS <targets...>])
# What one test file needs beyond its folder's libraries: libraries linked into its folder's
# executable, definitions for its own compilation, programs it runs (built before it), and
# ALONE for a file compiled outside the unity batches, because a header it includes leaves
# macros or declarations behind that the files after it in a batch cannot take. Nothing when
# there is no such file (yet).
function(kyv_test_file name)
  cmake_parse_arguments(A "ALONE" "" "LIBS;DEFINES;DEPENDS" ${ARGN})
  get_property(exe GLOBAL PROPERTY KYV_TEST_TARGET_${name})
  get_property(source GLOBAL PROPERTY KYV_TEST_SOURCE_${name})
  if(NOT exe)
    return()
  endif()
  if(A_LIBS)
    target_link_libraries(${exe} PRIVATE ${A_LIBS})
  endif()
  if(A_DEFINES)
    set_property(SOURCE ${source} TARGET_DIRECTORY ${exe} APPEND PROPERTY COMPILE_DEFINITIONS
      ${A_DEFINES})
  endif()
  if(A_ALONE)
    set_property(SOURCE ${source} TARGET_DIRECTORY ${exe} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  foreach(dependency ${A_DEPENDS})
    if(TARGET ${dependency})
      add_dependencies(${exe} ${dependency})
    endif()
  endforeach()
endfunction()
