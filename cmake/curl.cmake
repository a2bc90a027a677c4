# --- libcurl, as CURL::libcurl
# QUORVEL_CURL=minimal (Debian): the static libcurl scripts/build-curl builds
# from Debian's curl source package, unmodified, with only HTTP and HTTPS,
# OpenSSL and zlib. The shared libcurl of a Linux distribution loads some
# twenty libraries the bridge never calls, at every start of every bridge
# process.
# QUORVEL_CURL=system: the system's libcurl; the default on macOS (where it
# loads little else) and on every system other than Debian, where set-up
# does not build the minimal one.
cmake_host_system_information(RESULT quorvel_distribution QUERY DISTRIB_ID)
if(NOT APPLE AND quorvel_distribution STREQUAL "debian")
  set(quorvel_curl_default minimal)
else()
  set(quorvel_curl_default system)
endif()
set(QUORVEL_CURL ${quorvel_curl_default} CACHE STRING
  "libcurl to link: 'minimal' (static, built by scripts/build-curl; Debian) or 'system'")
set_property(CACHE QUORVEL_CURL PROPERTY STRINGS minimal system)
set(QUORVEL_CURL_PREFIX ${PROJECT_SOURCE_DIR}/.deps/curl/prefix CACHE PATH
  "Where scripts/build-curl installs the minimal libcurl")

if(QUORVEL_CURL STREQUAL "system")
  find_package(CURL REQUIRED)
elseif(QUORVEL_CURL STREQUAL "minimal")
  if(APPLE)
    message(FATAL_ERROR "QUORVEL_CURL=minimal is for Linux; use the system libcurl on macOS")
  endif()
  set(quorvel_curl_archive ${QUORVEL_CURL_PREFIX}/lib/libcurl.a)
  if(NOT EXISTS ${quorvel_curl_archive})
    message(FATAL_ERROR "The minimal libcurl is not built (${quorvel_curl_archive}): "
      "run scripts/setup (or scripts/build-curl), or configure with -DQUORVEL_CURL=system")
  endif()
  file(STRINGS ${QUORVEL_CURL_PREFIX}/source-version quorvel_curl_version LIMIT_COUNT 1)
  message(STATUS "libcurl: minimal static build of Debian's curl ${quorvel_curl_version}, unmodified")
  find_package(ZLIB REQUIRED)
  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${quorvel_curl_archive}
    INTERFACE_INCLUDE_DIRECTORIES ${QUORVEL_CURL_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")
else()
  message(FATAL_ERROR "QUORVEL_CURL must be 'minimal' or 'system', not '${QUORVEL_CURL}'")
endif()
