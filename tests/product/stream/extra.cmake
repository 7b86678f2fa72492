# The stream tests drive the producer through the exported GenTL functions,
# linked into the test itself (with the product's registration, as in
# QuelmarTL.cti), so that a test can also reach a device's SensorInterface.
foreach(t product_stream_tests product_stream_mt_tests)
  if(TARGET ${t})
    target_sources(${t} PRIVATE ${PROJECT_SOURCE_DIR}/api/GenTLExports.cpp
                                ${PROJECT_SOURCE_DIR}/tests/product/sensor/support/SdkStandIn.cpp)
    target_link_libraries(${t} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,qtl_product>")
  endif()
endforeach()
