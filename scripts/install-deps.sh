#!/usr/bin/env bash
# Installs what building and testing need, only where it is missing.
#   install-deps.sh         what `make test` and `make demo` need
#   install-deps.sh bench   also the benchmarks' baselines (spdlog)
#   install-deps.sh cross   also the aarch64 cross toolchain and qemu-user
#   install-deps.sh libcxx  also libc++ and GoogleTest's sources (the libc++ build)
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have_cmd clang++ || need+=(clang)
have_cmd ninja || need+=(ninja-build)
have_cmd cmake || need+=(cmake)
have_cmd make || need+=(make)
have_cmd python3 || need+=(python3)
have_cmd readelf || need+=(binutils)
have_cmd node || need+=(nodejs)
have_pkg libgtest-dev || need+=(libgtest-dev)
have_pkg libgmock-dev || need+=(libgmock-dev)
have_pkg libclang-rt-14-dev || need+=(libclang-rt-14-dev)
have_pkg libbenchmark-dev || need+=(libbenchmark-dev)
# Node-API headers ship with the nodejs package; Debian's own nodejs keeps them in libnode-dev.
if [ ! -f /usr/include/node/node_api.h ] && [ ! -f /usr/local/include/node/node_api.h ]; then
  need+=(libnode-dev)
fi

case "${1:-}" in
  bench) have_pkg libspdlog-dev || need+=(libspdlog-dev) ;;
  cross)
    have_pkg crossbuild-essential-arm64 || need+=(crossbuild-essential-arm64)
    have_cmd qemu-aarch64 || need+=(qemu-user)
    [ -d /usr/src/googletest ] || need+=(googletest)
    ;;
  libcxx)
    have_pkg libc++-14-dev || need+=(libc++-14-dev)
    have_pkg libc++abi-14-dev || need+=(libc++abi-14-dev)
    [ -d /usr/src/googletest ] || need+=(googletest)
    ;;
esac

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${need[@]}"
fi
