# A shared library whose own copy of the path helper must report the
# library's canonical path.
if(TARGET core_tests)
  add_library(qtl_test_pathprobe SHARED ${CMAKE_CURRENT_LIST_DIR}/pathprobe/PathProbe.cpp)
  target_link_libraries(qtl_test_pathprobe PRIVATE qtl_framework)
  # Keep the framework's symbols inside the probe, so the test executable's
  # copies cannot interpose.
  target_link_options(qtl_test_pathprobe PRIVATE -Wl,--exclude-libs,ALL)
  set_target_properties(qtl_test_pathprobe PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/pathprobe)
  target_compile_definitions(core_tests PRIVATE QTL_PATH_PROBE="$<TARGET_FILE:qtl_test_pathprobe>")
  target_link_libraries(core_tests PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(core_tests qtl_test_pathprobe)
endif()

# The out-of-memory acquisition test drives a stream through the in-process
# producer of the front's tests.
if(TARGET core_mt_tests)
  target_sources(core_mt_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/api/support/DirectProducer.cpp)
endif()
