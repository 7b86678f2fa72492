#!/usr/bin/env bash
# Installs everything the build, the tools and the tests need, from Debian only.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config git \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  libopencv-core-dev libopencv-imgproc-dev libtinyxml2-dev nlohmann-json3-dev libboost-dev \
  libssl-dev libxml2-utils libaravis-dev \
  clang libclang-rt-14-dev iproute2 binutils locales >/dev/null
