# Product tests: the GenApi schema for xmllint (the shared folder sits beside
# the repository; a worktree one level further down finds it two levels up),
# the built producer for the consumer-side tests, the front's child-process
# loader, aravis as an independent GenApi implementation, and the sensor
# emulator with its loopback leases.
set(QTL_GENAPI_SCHEMA "${PROJECT_SOURCE_DIR}/../shared/genapi/GenApiSchema_Version_1_1.xsd")
if(NOT EXISTS ${QTL_GENAPI_SCHEMA} AND EXISTS "${PROJECT_SOURCE_DIR}/../../shared/genapi/GenApiSchema_Version_1_1.xsd")
  set(QTL_GENAPI_SCHEMA "${PROJECT_SOURCE_DIR}/../../shared/genapi/GenApiSchema_Version_1_1.xsd")
endif()
find_package(PkgConfig REQUIRED)
# aravis' own pkg-config entry also asks for libusb's development files,
# which a shared-library link does not need: take its header and library
# directly and glib's through pkg-config.
pkg_check_modules(QTL_GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0)
find_path(QTL_ARAVIS_INCLUDE arv.h PATH_SUFFIXES aravis-0.8 REQUIRED)
find_library(QTL_ARAVIS_LIBRARY aravis-0.8 REQUIRED)
foreach(t product_tests product_mt_tests)
  if(TARGET ${t})
    target_sources(${t} PRIVATE ${PROJECT_SOURCE_DIR}/tests/api/support/ProducerProcess.cpp)
    target_include_directories(${t} PRIVATE ${QTL_ARAVIS_INCLUDE})
    target_compile_definitions(${t} PRIVATE
      QTL_GENAPI_SCHEMA="${QTL_GENAPI_SCHEMA}"
      QTL_CTI_PATH="$<TARGET_FILE:QuelmarTL>")
    target_link_libraries(${t} PRIVATE qtl_emulator tinyxml2::tinyxml2 OpenSSL::Crypto ${QTL_ARAVIS_LIBRARY} PkgConfig::QTL_GLIB ${CMAKE_DL_LIBS})
    add_dependencies(${t} QuelmarTL)
  endif()
endforeach()
