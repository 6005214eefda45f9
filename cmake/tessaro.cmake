# Module helpers. A module is one static library made of every .cpp below its
# folder, except tests (*_test.cpp), program entries (main.cpp) and the
# sub-folders it names as libraries of their own. Each folder that holds tests
# gets one test program, registered with CTest test by test.

set(TESSARO_WARNINGS -Wall -Wextra -Werror)
# g++ 12 reports false -Wrestrict overlaps inside std::string at -O3 (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TESSARO_WARNINGS -Wno-restrict)
  # ... and false -Wmaybe-uninitialized through inlined std::optional<std::string>
  # moves in optimised builds; unoptimised test builds keep the check.
  list(APPEND TESSARO_WARNINGS $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endif()

# tessaro_module(<name> [LINK libs...] [TEST_LINK libs...] [FIXED_PORT_TESTS folders...]
#                [TEST_TIMEOUT seconds] [EXCLUDE folders...])
# EXCLUDE: sub-folders (below the module's) that build a library of their own
# (their own CMakeLists.txt, added with add_subdirectory); their sources and
# tests are left out of this module.
# FIXED_PORT_TESTS: folders (below the module's) whose test programs listen
# on or call fixed ports ("." for the module's own folder); their tests hold the CTest resource lock
# "fixed_ports", so no two of them run at once. TEST_TIMEOUT: each test's
# limit (120 s when not given).
function(tessaro_module name)
  cmake_parse_arguments(M "" "TEST_TIMEOUT" "LINK;TEST_LINK;FIXED_PORT_TESTS;EXCLUDE" ${ARGN})
  if(NOT M_TEST_TIMEOUT)
    set(M_TEST_TIMEOUT 120)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS sources)
    set(own TRUE)
    foreach(excluded IN LISTS M_EXCLUDE)
      string(FIND "${src}" "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}/" at)
      if(at EQUAL 0)
        set(own FALSE)
      endif()
    endforeach()
    get_filename_component(fname "${src}" NAME)
    if(NOT own)
      continue()
    elseif(fname MATCHES "_test\\.cpp$")
      list(APPEND test_sources "${src}")
    elseif(NOT fname STREQUAL "main.cpp")
      list(APPEND lib_sources "${src}")
    endif()
  endforeach()

  set(target tessaro_${name})
  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} ${scope} ${M_LINK})
  if(lib_sources)
    target_compile_options(${target} PRIVATE ${TESSARO_WARNINGS})
  endif()

  if(TESSARO_TESTS AND test_sources)
    # One test program per folder.
    set(dirs "")
    foreach(src IN LISTS test_sources)
      get_filename_component(dir "${src}" DIRECTORY)
      list(APPEND dirs "${dir}")
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    foreach(dir IN LISTS dirs)
      file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${dir}")
      string(REGEX REPLACE "[/.-]" "_" exe "${rel}")
      set(exe "${exe}_test")
      set(files "")
      foreach(src IN LISTS test_sources)
        get_filename_component(d "${src}" DIRECTORY)
        if(d STREQUAL dir)
          list(APPEND files "${src}")
        endif()
      endforeach()
      add_executable(${exe} ${files})
      target_compile_options(${exe} PRIVATE ${TESSARO_WARNINGS})
      target_link_libraries(${exe} PRIVATE ${target} ${M_TEST_LINK} GTest::gmock GTest::gtest_main)
      set(lock "")
      foreach(locked IN LISTS M_FIXED_PORT_TESTS)
        if(dir STREQUAL "${CMAKE_CURRENT_SOURCE_DIR}/${locked}" OR
           (locked STREQUAL "." AND dir STREQUAL "${CMAKE_CURRENT_SOURCE_DIR}"))
          set(lock RESOURCE_LOCK fixed_ports)
        endif()
      endforeach()
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
                           PROPERTIES TIMEOUT ${M_TEST_TIMEOUT} ${lock}
                           WORKING_DIRECTORY "${dir}")
    endforeach()
  endif()
endfunction()

# tessaro_program(<name> <sources...> LINK libs...)
function(tessaro_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_compile_options(${name} PRIVATE ${TESSARO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${P_LINK})
endfunction()
