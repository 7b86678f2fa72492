# The emulator executable's tests start it as a child process.
foreach(t tools_tests tools_mt_tests)
  if(TARGET ${t} AND TARGET sensor-emulator)
    target_compile_definitions(${t} PRIVATE QTL_EMULATOR_PATH="$<TARGET_FILE:sensor-emulator>")
    add_dependencies(${t} sensor-emulator)
  endif()
endforeach()

# The unload tests run the demo consumer and a consumer that abandons the
# producer in other ways, each against QuelmarTL.cti.
add_executable(qtl-unload-consumer ${CMAKE_CURRENT_LIST_DIR}/unload/unload_consumer.cpp)
target_include_directories(qtl-unload-consumer PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(qtl-unload-consumer PRIVATE ${CMAKE_DL_LIBS})
if(TARGET tools_mt_tests)
  target_compile_definitions(tools_mt_tests PRIVATE
    QTL_CTI_PATH="$<TARGET_FILE:QuelmarTL>"
    QTL_CONSUMER_PATH="$<TARGET_FILE:qtl-consumer>"
    QTL_UNLOAD_CONSUMER_PATH="$<TARGET_FILE:qtl-unload-consumer>")
  add_dependencies(tools_mt_tests QuelmarTL qtl-consumer qtl-unload-consumer)
endif()
