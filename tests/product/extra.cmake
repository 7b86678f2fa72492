# Product tests: the GenApi schema for xmllint, the built producer for the
# consumer-side tests, the front's child-process loader, aravis as an
# independent GenApi implementation, and the sensor emulator with its
# loopback leases.
#
# The schema is not in the repository. Its folder comes from the cache
# variable QTL_GENAPI_DIR, else from the environment variable of that name at
# configure time, else the team's shared folder beside the repository
# (../shared/genapi; a worktree one level further down finds it two levels
# up). The tests also read QTL_GENAPI_DIR from their environment at run time.
# When the schema is missing its tests skip with one line saying where to put
# it, and fail under CI=true.
set(QTL_GENAPI_DIR "" CACHE PATH "Folder holding GenApiSchema_Version_1_1.xsd (empty: \$QTL_GENAPI_DIR, else ../shared/genapi)")
set(qtl_genapi_dir "${QTL_GENAPI_DIR}")
if(qtl_genapi_dir STREQUAL "" AND DEFINED ENV{QTL_GENAPI_DIR})
  set(qtl_genapi_dir "$ENV{QTL_GENAPI_DIR}")
endif()
if(qtl_genapi_dir STREQUAL "")
  set(qtl_genapi_dir "${PROJECT_SOURCE_DIR}/../shared/genapi")
  if(NOT EXISTS "${qtl_genapi_dir}/GenApiSchema_Version_1_1.xsd"
     AND EXISTS "${PROJECT_SOURCE_DIR}/../../shared/genapi/GenApiSchema_Version_1_1.xsd")
    set(qtl_genapi_dir "${PROJECT_SOURCE_DIR}/../../shared/genapi")
  endif()
endif()
get_filename_component(qtl_genapi_dir "${qtl_genapi_dir}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
if(NOT EXISTS "${qtl_genapi_dir}/GenApiSchema_Version_1_1.xsd")
  message(STATUS "GenApi schema not found in ${qtl_genapi_dir}: its tests will skip (fail under CI=true)")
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
      QTL_GENAPI_DIR="${qtl_genapi_dir}"
      QTL_CTI_PATH="$<TARGET_FILE:QuelmarTL>")
    target_link_libraries(${t} PRIVATE qtl_emulator tinyxml2::tinyxml2 OpenSSL::Crypto ${QTL_ARAVIS_LIBRARY} PkgConfig::QTL_GLIB ${CMAKE_DL_LIBS})
    add_dependencies(${t} QuelmarTL)
  endif()
endforeach()
# The install tests install this build into a fresh prefix and use what they
# find there: the producer, the tools, and the SDK, linked by this build's
# compiler with its sanitizer flags.
if(TARGET product_tests)
  set(qtl_sanitize_flags "")
  if(QTL_SANITIZE STREQUAL "address")
    set(qtl_sanitize_flags "-fsanitize=address,undefined")
  elseif(QTL_SANITIZE STREQUAL "thread")
    set(qtl_sanitize_flags "-fsanitize=thread")
  endif()
  target_compile_definitions(product_tests PRIVATE
    QTL_CMAKE_COMMAND="${CMAKE_COMMAND}"
    QTL_BUILD_DIR="${CMAKE_BINARY_DIR}"
    QTL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QTL_INSTALL_GENTLDIR="${QTL_INSTALL_GENTLDIR}"
    QTL_CXX_COMPILER="${CMAKE_CXX_COMPILER}"
    QTL_SANITIZE_FLAGS="${qtl_sanitize_flags}")
  add_dependencies(product_tests qtl-consumer sensor-emulator quelmar_sdk)
endif()
