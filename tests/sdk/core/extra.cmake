# The connection tests count the exit steps that code in the executable
# registers: every call of __cxa_atexit from it goes through the test's
# wrapper.
if(TARGET sdk_core_mt_tests)
  target_link_options(sdk_core_mt_tests PRIVATE -Wl,--wrap=__cxa_atexit)
endif()
