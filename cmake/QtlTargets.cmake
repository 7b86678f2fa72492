# Helpers that keep the per-folder CMakeLists small. Sources are globbed so
# that adding a file to a folder needs no CMake edit.

# qtl_glob(<var> <dir>...) : all *.cpp directly in the given folders.
function(qtl_glob out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# qtl_test_folder(<name> <dir> LIBS <libs...>)
#   <dir>/*_test.cpp    -> executable <name>_tests, label "unit"
#   <dir>/*_mt_test.cpp -> executable <name>_mt_tests, label "threads" (also run under TSan)
#   <dir>/support/*.cpp -> linked into both
# Under QTL_SANITIZE=thread only the threads executables are built.
function(qtl_test_folder name dir)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  include(GoogleTest)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB mt CONFIGURE_DEPENDS ${dir}/*_mt_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  set(unit ${all})
  if(mt)
    list(REMOVE_ITEM unit ${mt})
  endif()
  if(unit AND NOT QTL_SANITIZE STREQUAL "thread")
    add_executable(${name}_tests ${unit} ${support})
    target_link_libraries(${name}_tests PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS unit TIMEOUT 300 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
  if(mt)
    add_executable(${name}_mt_tests ${mt} ${support})
    target_link_libraries(${name}_mt_tests PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_mt_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS threads TIMEOUT 300 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endfunction()

# qtl_library(<name> DIRS <dirs...> LIBS <libs...>)
# A static library of every source in DIRS; an interface library while the
# folders are still empty. The repository root is the include root.
function(qtl_library name)
  cmake_parse_arguments(L "" "" "DIRS;LIBS" ${ARGN})
  qtl_glob(srcs ${L_DIRS})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()
