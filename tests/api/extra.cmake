# The GenTL header must compile as strict C (a compiler run as a test), and
# the export tests read the built producer.
add_test(NAME api.HeaderCompilesAsC
  COMMAND ${CMAKE_C_COMPILER} -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
          -I${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/header_c_check.c)
set_tests_properties(api.HeaderCompilesAsC PROPERTIES LABELS unit)
foreach(t api_tests api_mt_tests)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE QTL_CTI_PATH="$<TARGET_FILE:QuelmarTL>")
    add_dependencies(${t} QuelmarTL)
  endif()
endforeach()
