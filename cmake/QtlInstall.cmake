# What `cmake --install <build> --prefix <dir>` puts where:
#   <dir>/lib/genicam/QuelmarTL.cti   the producer, alone in its folder, so
#                                     that GENICAM_GENTL64_PATH can name it
#   <dir>/bin/sensor-emulator, qtl-consumer
#   <dir>/include/quelmar/QuelmarSdk.h, <dir>/lib/libquelmar_sdk.a and
#   <dir>/lib/pkgconfig/quelmar-sdk.pc  the sensor SDK's C interface
# Components: producer, tools, sdk.
include(GNUInstallDirs)
set(QTL_INSTALL_GENTLDIR "${CMAKE_INSTALL_LIBDIR}/genicam" CACHE STRING
    "Folder below the prefix for QuelmarTL.cti (the folder that GENICAM_GENTL64_PATH names)")

install(TARGETS QuelmarTL LIBRARY DESTINATION ${QTL_INSTALL_GENTLDIR} COMPONENT producer)
foreach(tool qtl-consumer sensor-emulator)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()

install(TARGETS quelmar_sdk ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk)
install(FILES ${PROJECT_SOURCE_DIR}/sdk/core/QuelmarSdk.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quelmar COMPONENT sdk)
# The library is static: a program links what it uses as well. The file
# finds the prefix from its own place, wherever --prefix put it.
file(RELATIVE_PATH QTL_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" QTL_PC_TO_PREFIX "${QTL_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/quelmar-sdk.pc.in ${CMAKE_BINARY_DIR}/quelmar-sdk.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/quelmar-sdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)
