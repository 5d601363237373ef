# The installed package: the CMake package zanto_bridge (targets zanto::napi,
# zanto::log, zanto::tunnel, zanto::config, zanto::auth, zanto::user,
# zanto::spa, zanto::vornnapi and the header code zanto::bridge) and a
# pkg-config file per library.
include(CMakePackageConfigHelpers)

set(ZANTO_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zanto_bridge)
install(EXPORT ${ZANTO_EXPORT_SET} NAMESPACE zanto:: FILE zanto_bridgeTargets.cmake
  DESTINATION ${ZANTO_CMAKE_INSTALL_DIR})
configure_package_config_file(cmake/zanto_bridgeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zanto_bridgeConfig.cmake INSTALL_DESTINATION ${ZANTO_CMAKE_INSTALL_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR ZANTO_KIT_INSTALL_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zanto_bridgeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zanto_bridgeConfig.cmake ${PROJECT_BINARY_DIR}/zanto_bridgeConfigVersion.cmake
  DESTINATION ${ZANTO_CMAKE_INSTALL_DIR})

# The integrator's kit in ZANTO_KIT_INSTALL_DIR (the package's
# ZANTO_BRIDGE_KIT_DIR, pkg-config's kitdir): frontend/ the example module's
# sources with the try-it app, buildable against the package as they are;
# types/ the declarations as the device lays them out
# (types/lib<name>/index.d.ts), and on the host the engine stand-in's
# (types/zanto_engine, installed by integrator_kit/engine, also beside the app).
set(ZANTO_FRONTEND_EXAMPLE ${PROJECT_SOURCE_DIR}/integrator_kit/frontend)
install(FILES ${ZANTO_FRONTEND_EXAMPLE}/CMakeLists.txt
  ${ZANTO_FRONTEND_EXAMPLE}/frontend.cpp ${ZANTO_FRONTEND_EXAMPLE}/index.d.ts ${ZANTO_FRONTEND_EXAMPLE}/entry_points.d.ts
  ${ZANTO_FRONTEND_EXAMPLE}/app.ts
  ${ZANTO_FRONTEND_EXAMPLE}/package.json ${ZANTO_FRONTEND_EXAMPLE}/tsconfig.json
  DESTINATION ${ZANTO_KIT_INSTALL_DIR}/frontend)
install(FILES ${ZANTO_FRONTEND_EXAMPLE}/index.d.ts ${ZANTO_FRONTEND_EXAMPLE}/entry_points.d.ts
  DESTINATION ${ZANTO_KIT_INSTALL_DIR}/types/libzanto_frontend)
if(TARGET zanto_engine)
  install(FILES ${ZANTO_FRONTEND_EXAMPLE}/zanto_engine.d.ts DESTINATION ${ZANTO_KIT_INSTALL_DIR}/frontend)
endif()

# pkg-config: zanto_platform.pc says where Node-API, HiLog and the trace
# header come from (the trace header: includedir on the host, the kit's
# sysroot on the device); each library's file requires it and the libraries
# it links. Paths are relative to the .pc file, so the prefix can move.
if(ZANTO_DEVICE_PLATFORM)
  set(ZANTO_PC_PLATFORM_CFLAGS "-DZANTO_DEVICE_PLATFORM -I${ZANTO_DEVICE_SYSROOT}/usr/include")
  set(ZANTO_PC_PLATFORM_LIBS "-L${ZANTO_DEVICE_SYSROOT}/usr/lib -lace_napi.z -lhilog_ndk.z")
else()
  set(ZANTO_PC_PLATFORM_CFLAGS "-I${NODE_API_INCLUDE_DIR}")
  set(ZANTO_PC_PLATFORM_LIBS "-lhilog_ndk.z -Wl,--allow-shlib-undefined")
endif()
set(ZANTO_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}/${ZANTO_PC_DIR}
  OUTPUT_VARIABLE ZANTO_PC_UP)

function(zanto_pkg_config name description requires cflags libs)
  set(ZANTO_PC_NAME ${name})
  set(ZANTO_PC_DESCRIPTION ${description})
  set(ZANTO_PC_REQUIRES ${requires})
  set(ZANTO_PC_CFLAGS ${cflags})
  set(ZANTO_PC_LIBS ${libs})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zanto.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${ZANTO_PC_DIR})
endfunction()

# A libc++ build's C++ users must use libc++ too. (The headers are C++20; the
# flag for that is left to the user, so that C code can use the C headers.)
set(cxx "")
if(ZANTO_LIBCXX)
  set(cxx -stdlib=libc++)
endif()
zanto_pkg_config(zanto_platform "Node-API, HiLog and the trace header as the bridge libraries use them" ""
  "${ZANTO_PC_PLATFORM_CFLAGS}" "${ZANTO_PC_PLATFORM_LIBS}")
zanto_pkg_config(zanto_napi "Node-API value conversion and callback registration" "zanto_platform"
  "${cxx}" "${cxx} -lzanto_napi")
zanto_pkg_config(zanto_log "The engine's rotating log file and the log manager" "zanto_napi"
  "${cxx}" "${cxx} -lzanto_log")
zanto_pkg_config(zanto_tunnel "VPN and tunnel managers with their entry points" "zanto_log"
  "${cxx}" "${cxx} -lzanto_tunnel")
foreach(lib config auth user spa)
  zanto_pkg_config(zanto_${lib} "The ${lib} manager with its entry points" "zanto_napi"
    "${cxx}" "${cxx} -lzanto_${lib}")
endforeach()
zanto_pkg_config(VornNapi "The cross-thread call dispatcher" "zanto_platform" "${cxx}" "${cxx} -lVornNapi")
