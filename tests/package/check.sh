#!/usr/bin/env bash
# What an integrator meets, from outside the tree:
#   1. the project installed into a prefix from BUILD;
#   2. a consumer project finds the package, builds a front-end module and a
#      native program, and runs both (the module under node);
#   3. a module that reaches a manager through its header code alone, linked
#      with --as-needed (CMake's target, then pkg-config with clang++ and
#      g++), keeps the manager's library NEEDED: the installed engine
#      stand-in's calls reach its callback;
#   4. the example front-end module (integrator_kit/frontend), copied out of the
#      tree and built against the package alone;
#   5. the try-it path of docs/try-it.md from the installed kit, outside the
#      tree: its output is the page's;
#   6. docs/linking.md's CMake example built as written, its module loaded;
#   7. the same native program built with pkg-config alone;
#   8. the libraries configured and built with BUILD_TESTING=OFF, and through
#      add_subdirectory, on a PATH without node or Python and with GoogleTest
#      hidden.
# usage: check.sh BUILD WORK     (WORK is emptied first)
set -euo pipefail
build=$(realpath "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
# The node the build found (NODE overrides it).
node=${NODE:-$(sed -n 's/^NODE_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt")}
node=${node:-node}
cxx=$(command -v clang++)
cc=$(command -v clang)
cmake=$(command -v cmake)
ninja=$(command -v ninja)

rm -rf "$work" && mkdir -p "$work"
work=$(realpath "$work")
prefix=$work/prefix
step() { echo "== $*"; }

step "install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

step "find_package(zanto_bridge): front-end module and native program"
"$cmake" -S "$here/consumer" -B "$work/consumer" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer-configure.log"
"$cmake" --build "$work/consumer" >"$work/consumer-build.log"
for module in frontend_module frontend_module_hidden; do
  "$node" "$here/consumer/run_module.js" "$work/consumer/$module.node"
done
check_line() {  # PROGRAM: writes a line with quenra_log and finds it in the file
  rm -f "$work/line.log"
  "$1" "$work/line.log" "written by $(basename "$1")"
  grep -q "written by $(basename "$1")" "$work/line.log"
  echo "$(basename "$1"): $(cat "$work/line.log")"
}
check_line "$work/consumer/log_line"

engine=$prefix/lib/zanto_engine.node
keeps_tunnel() {  # MODULE: lists libzanto_tunnel as NEEDED, and the engine's calls reach its callback
  if ! readelf -d "$1" | grep -q 'NEEDED.*\[libzanto_tunnel\.so\]'; then
    echo "$(basename "$1") does not list libzanto_tunnel.so as NEEDED" >&2
    return 1
  fi
  "$node" "$here/consumer/run_as_needed.js" "$1" "$engine"
}
step "registering through header code alone, linked with --as-needed: find_package, then pkg-config"
keeps_tunnel "$work/consumer/frontend_module_as_needed.node"
for compiler in "$cxx" "$(command -v g++)"; do
  module=$work/as-needed-pkg-config-$(basename "$compiler").node
  # shellcheck disable=SC2046
  PKG_CONFIG_PATH=$prefix/lib/pkgconfig "$compiler" -std=c++20 -shared -fPIC -DZANTO_REGISTER_ONLY -o "$module" \
    "$here/consumer/frontend_module.cpp" -Wl,--as-needed $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs zanto_tunnel)
  keeps_tunnel "$module"
done

step "integrator_kit/frontend, copied out of the tree, built against the package (clang++, and g++ linking --as-needed)"
cp -r "$source_dir/integrator_kit/frontend" "$work/frontend-example"
for compiler in "$cxx" "$(command -v g++)"; do
  out=$work/frontend-example/build-$(basename "$compiler")
  "$cmake" -S "$work/frontend-example" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_MODULE_LINKER_FLAGS=-Wl,--as-needed -DCMAKE_PREFIX_PATH="$prefix" >"$out.configure.log"
  "$cmake" --build "$out" >"$out.build.log"
  "$node" "$here/consumer/run_example.js" "$out/zanto_frontend.node" "$work/consumer/frontend_module.node"
done

step "the try-it path from the installed kit, outside the tree (docs/try-it.md)"
# As the page does: the kit's folder from pkg-config, the module built with
# the default compiler and generator, then npm start. npm install would fetch
# the TypeScript and node types the app pins; tests/engines holds the same pins.
kit=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --variable=kitdir zanto_platform)
test "$(realpath "$kit")" = "$prefix/share/zanto_bridge"
# A folder outside the source tree, so nothing there can resolve into it.
outside=$(mktemp -d /tmp/zanto-try-it.XXXXXX)
trap 'rm -rf "$outside"' EXIT
try_it=$outside/try-it
cp -r "$kit/frontend" "$try_it"
"$cmake" -S "$try_it" -B "$try_it/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/try-it-configure.log"
"$cmake" --build "$try_it/build" >"$work/try-it-build.log"
ln -s "$source_dir/tests/engines/node_modules" "$try_it/node_modules"
(cd "$try_it" && PATH=$(dirname "$node"):$PATH npm start --silent) >"$work/try-it.out" 2>"$work/try-it.err" || {
  cat "$work/try-it.out" "$work/try-it.err"
  exit 1
}
# The page's block after its "<!-- printed by npm start -->" line.
sed -n '/^<!-- printed by npm start -->$/,/^```$/p' "$source_dir/docs/try-it.md" | sed '1,2d;$d' >"$work/try-it.expected"
if [ ! -s "$work/try-it.expected" ] || ! diff -u "$work/try-it.expected" "$work/try-it.out"; then
  echo "the try-it app's output differs from docs/try-it.md's (above: - the page, + the app)" >&2
  exit 1
fi
cat "$work/try-it.out"

step "README.md's app snippet, as written: compiled, then run with the modules it imports (README.md says how)"
# Its ```ts block under "Using it in an app", in a folder of its own whose
# node_modules holds the two modules as README.md says: a package whose main
# is the .node file (zanto_frontend with the kit's declarations beside it).
# The engine stand-in then makes the two calls the snippet waits for.
app=$outside/readme-app
mkdir -p "$app/node_modules/zanto_frontend" "$app/node_modules/zanto_engine"
cp "$try_it/build/zanto_frontend.node" "$kit/frontend/index.d.ts" "$kit/frontend/entry_points.d.ts" \
  "$app/node_modules/zanto_frontend/"
echo '{ "name": "zanto_frontend", "main": "zanto_frontend.node", "types": "index.d.ts" }' \
  >"$app/node_modules/zanto_frontend/package.json"
# The stand-in where the package installed it (it finds the libraries beside it).
echo "module.exports = require('$prefix/lib/zanto_engine.node');" >"$app/node_modules/zanto_engine/index.js"
ln -s "$source_dir/tests/engines/node_modules/@types" "$app/node_modules/@types"
sed -n '/^## Using it in an app$/,/^## /p' "$source_dir/README.md" | sed -n '/^```ts$/,/^```$/p' | sed '1d;$d' \
  >"$app/app.ts"
test -s "$app/app.ts"
cat >"$app/tsconfig.json" <<'JSON'
{ "compilerOptions": { "strict": true, "target": "ES2022", "module": "CommonJS", "moduleResolution": "Node10",
                       "outDir": "dist", "types": ["node"] }, "files": ["app.ts"] }
JSON
(cd "$app" && "$node" "$source_dir/tests/engines/node_modules/typescript/bin/tsc" -p .)
(cd "$app" && "$node" -e "require('./dist/app.js');
  const engine = require('zanto_engine');
  engine.call('createVPN').then(() => engine.call('setMtu', 1400));") >"$work/readme-app.out" 2>"$work/readme-app.err" || {
  cat "$work/readme-app.out" "$work/readme-app.err"
  exit 1
}
printf 'createVpn()\nsetMtu(1400)\n' | diff -u - "$work/readme-app.out"
cat "$work/readme-app.out"

step "docs/linking.md's CMake example, as written, with the consumer's sources"
# Every ```cmake block of the page, in order, is the project's body.
snippet=$work/docs-linking
mkdir -p "$snippet"
{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo 'project(docs_linking LANGUAGES CXX)'
  awk '/^```cmake[[:space:]]*$/ {inside = 1; found = 1; next} /^```/ {inside = 0} inside {print}
       END {if (!found) {print "docs/linking.md has no cmake block" > "/dev/stderr"; exit 1}}' \
    "$source_dir/docs/linking.md"
} >"$snippet/CMakeLists.txt"
cp "$here/consumer/frontend_module.cpp" "$snippet/frontend.cpp"
cp "$here/consumer/log_line.cpp" "$snippet/tool.cpp"
"$cmake" -S "$snippet" -B "$snippet/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$snippet/configure.log"
"$cmake" --build "$snippet/build" >"$snippet/build.log"
"$node" "$here/consumer/run_module.js" "$snippet/build/frontend.node"
check_line "$snippet/build/tool"

step "a request for another major version is refused"
mkdir -p "$work/old-request"
cat >"$work/old-request/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(old_request LANGUAGES NONE)
find_package(zanto_bridge 1.0 CONFIG QUIET)
if(zanto_bridge_FOUND)
  message(FATAL_ERROR "a 1.x request found zanto_bridge ${zanto_bridge_VERSION}")
endif()
CMAKE
"$cmake" -S "$work/old-request" -B "$work/old-request/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/old-request.log"

step "pkg-config zanto_log"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
"$cxx" -o "$work/log_line_pkg_config" "$here/consumer/log_line.cpp" $(pkg-config --cflags --libs zanto_log)
check_line "$work/log_line_pkg_config"

step "BUILD_TESTING=OFF and add_subdirectory, without node, Python or GoogleTest"
# A PATH holding the machine's tools but neither node nor Python.
bare_bin=$work/bare-bin
mkdir -p "$bare_bin"
for tool in /usr/bin/*; do
  case $(basename "$tool") in node | nodejs | python*) ;; *) ln -s "$tool" "$bare_bin/" ;; esac
done
# find_program searches the system folders whatever PATH says: not those either.
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_MAKE_PROGRAM="$ninja" -G Ninja --no-warn-unused-cli)
PATH=$bare_bin "$cmake" -S "$source_dir" -B "$work/no-tests" -DBUILD_TESTING=OFF "${hidden[@]}" \
  >"$work/no-tests-configure.log"
PATH=$bare_bin "$cmake" --build "$work/no-tests" >"$work/no-tests-build.log"
ls "$work/no-tests/lib"

mkdir -p "$work/subdirectory-project"
cat >"$work/subdirectory-project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(zanto_subdirectory_consumer LANGUAGES C CXX)
add_subdirectory("$source_dir" zanto_bridge)
add_executable(log_line "$here/consumer/log_line.cpp")
target_link_libraries(log_line PRIVATE zanto::log)
CMAKE
PATH=$bare_bin "$cmake" -S "$work/subdirectory-project" -B "$work/subdirectory" "${hidden[@]}" \
  >"$work/subdirectory-configure.log"
PATH=$bare_bin "$cmake" --build "$work/subdirectory" --target log_line >"$work/subdirectory-build.log"
check_line "$work/subdirectory/log_line"
echo "package check: passed"
