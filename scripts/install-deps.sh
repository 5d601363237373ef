#!/usr/bin/env bash
# Installs what building and testing need, only where it is missing.
#   install-deps.sh         what `make test` and `make demo` need
#   install-deps.sh bench   also the benchmarks' baselines (spdlog)
#   install-deps.sh cross   also the aarch64 cross toolchain and qemu-user
#   install-deps.sh libcxx  also libc++, GoogleTest's sources and gdb (the libc++ build;
#                           gdb reads the layout checks' debug info)
#   install-deps.sh engines also npm (make test-engines installs Bun, Deno and Node 22, 24
#                           and 26 with it; make test-aarch64-js node for arm64)
#   install-deps.sh package also pkg-config (make test-package builds a consumer with it)
#   install-deps.sh tidy    also clang-tidy (scripts/tidy.sh, the tidy flow)
#   install-deps.sh cross-libcxx DIR
#                           what `cross` needs, and the arm64 libc++ unpacked into DIR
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
have_cmd clang-format || need+=(clang-format)  # the style.format test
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
  engines) have_cmd npm || need+=(npm) ;;
  tidy) have_cmd clang-tidy || need+=(clang-tidy) ;;
  package) have_cmd pkg-config || need+=(pkgconf) ;;
  cross|cross-libcxx)
    have_pkg crossbuild-essential-arm64 || need+=(crossbuild-essential-arm64)
    have_cmd qemu-aarch64 || need+=(qemu-user)
    [ -d /usr/src/googletest ] || need+=(googletest)
    ;;
  libcxx)
    have_pkg libc++-14-dev || need+=(libc++-14-dev)
    have_pkg libc++abi-14-dev || need+=(libc++abi-14-dev)
    [ -d /usr/src/googletest ] || need+=(googletest)
    have_cmd gdb || need+=(gdb)
    ;;
esac

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${need[@]}"
fi

# Debian's arm64 libc++ packages own the same paths as the host's, so dpkg
# cannot install them beside it: they are unpacked into DIR instead, once.
if [ "${1:-}" = cross-libcxx ]; then
  root=${2:?"usage: install-deps.sh cross-libcxx DIR"}
  arm64_libcxx=(libc++1-14 libc++-14-dev libc++abi1-14 libc++abi-14-dev libunwind-14 libunwind-14-dev)
  stamp="$root/.unpacked"
  if [ "$(cat "$stamp" 2>/dev/null)" != "${arm64_libcxx[*]}" ]; then
    echo "unpacking into $root: ${arm64_libcxx[*]} (arm64)"
    dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
    apt-get update -q
    debs=$(mktemp -d)
    # Downloads as root into a folder the sandbox user cannot write.
    (cd "$debs" && apt-get download -q -o APT::Sandbox::User=root "${arm64_libcxx[@]/%/:arm64}")
    mkdir -p "$root"
    for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done
    rm -rf "$debs"
    echo "${arm64_libcxx[*]}" >"$stamp"
  fi
fi
