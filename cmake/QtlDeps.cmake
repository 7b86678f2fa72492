find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED)
find_package(Boost REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

# Debian's tinyxml2 ships a CMake config on some releases and only pkg-config on others.
find_package(tinyxml2 CONFIG QUIET)
if(NOT TARGET tinyxml2::tinyxml2)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
  add_library(tinyxml2::tinyxml2 ALIAS PkgConfig::TINYXML2)
endif()

# Debian's OpenCV core package ships no CMake config: find it by hand.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OPENCV_CORE_LIBRARY opencv_core REQUIRED)
add_library(qtl_opencv_core INTERFACE)
target_include_directories(qtl_opencv_core SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(qtl_opencv_core INTERFACE ${OPENCV_CORE_LIBRARY})

if(QTL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QTL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
