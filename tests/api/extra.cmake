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

# The test producer: the framework with a test branding and a fake transport.
# Its registration file comes first so that, as in a product, it is the
# library's first static initialiser; the registry file holds a later
# load-time object.
add_library(qtl_test_producer SHARED
  ${CMAKE_CURRENT_LIST_DIR}/producer/TestProducerMain.cpp
  ${PROJECT_SOURCE_DIR}/api/GenTLExports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/producer/TestRegistry.cpp)
set_target_properties(qtl_test_producer PROPERTIES
  PREFIX "" OUTPUT_NAME "qtl_test_producer"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(qtl_test_producer PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(qtl_test_producer PRIVATE qtl_framework OpenSSL::Crypto)
target_link_options(qtl_test_producer PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/producer/test_producer.map -Wl,--no-undefined)
set_property(TARGET qtl_test_producer APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/producer/test_producer.map)
foreach(t api_tests api_mt_tests)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE QTL_TEST_PRODUCER_PATH="$<TARGET_FILE:qtl_test_producer>")
    add_dependencies(${t} qtl_test_producer)
  endif()
endforeach()
