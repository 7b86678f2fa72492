# The emulator executable's tests start it as a child process.
foreach(t tools_tests tools_mt_tests)
  if(TARGET ${t} AND TARGET sensor-emulator)
    target_compile_definitions(${t} PRIVATE QTL_EMULATOR_PATH="$<TARGET_FILE:sensor-emulator>")
    add_dependencies(${t} sensor-emulator)
  endif()
endforeach()
