# The remote device tests drive a SensorInterface over the sensor tests'
# scripted SDK stand-in.
foreach(t product_remotedevice_tests product_remotedevice_mt_tests)
  if(TARGET ${t})
    target_sources(${t} PRIVATE ${PROJECT_SOURCE_DIR}/tests/product/sensor/support/SdkStandIn.cpp)
  endif()
endforeach()
