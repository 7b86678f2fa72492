# The container view tests also parse descriptors made by the framework's
# GenDC descriptor writer.
if(TARGET sdk_stream_tests)
  target_link_libraries(sdk_stream_tests PRIVATE qtl_framework)
endif()
