# Decides which engine release archive the launcher carries and sets
# NUVRA_ENGINE_ARCHIVE_PATH to it.
#
# NUVRA_ENGINE_ARCHIVE, when given, is carried as it is and nothing is fetched.
# Otherwise the pinned release for the target platform is fetched once and kept
# in a per-user cache outside the build directory, named by version and
# platform, so fresh build directories and CI runs on the same machine reuse it.
# A cached file only ever appears by rename, so an interrupted configure leaves
# no half archive behind that would later pass for a cached one.
#
# Linux has no zip release of the engine; its npm package carries the same
# executable, which is repackaged into the layout of the macOS release zip (one
# deflate-compressed entry "opencode", mode 0755) with Info-ZIP's zip.

if(NUVRA_ENGINE_ARCHIVE)
  if(NOT EXISTS "${NUVRA_ENGINE_ARCHIVE}")
    message(FATAL_ERROR "NUVRA_ENGINE_ARCHIVE: no such file: ${NUVRA_ENGINE_ARCHIVE}")
  endif()
  set(NUVRA_ENGINE_ARCHIVE_PATH "${NUVRA_ENGINE_ARCHIVE}")
  return()
endif()

function(_nuvra_engine_arch out)
  set(arch "${CMAKE_SYSTEM_PROCESSOR}")
  if(APPLE AND CMAKE_OSX_ARCHITECTURES)
    list(LENGTH CMAKE_OSX_ARCHITECTURES count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "the carried engine archive is for one architecture; set NUVRA_ENGINE_ARCHIVE for ${CMAKE_OSX_ARCHITECTURES}")
    endif()
    set(arch "${CMAKE_OSX_ARCHITECTURES}")
  endif()
  string(TOLOWER "${arch}" arch)
  if(arch MATCHES "^(x86_64|amd64|x64)$")
    set(${out} x64 PARENT_SCOPE)
  elseif(arch MATCHES "^(aarch64|arm64)$")
    set(${out} arm64 PARENT_SCOPE)
  else()
    message(FATAL_ERROR "no engine release for processor ${arch}; set NUVRA_ENGINE_ARCHIVE")
  endif()
endfunction()

function(_nuvra_engine_cache_dir out)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(base "$ENV{XDG_CACHE_HOME}")
  elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    set(base "$ENV{HOME}/.cache")
  else()
    message(FATAL_ERROR "neither XDG_CACHE_HOME nor HOME is set: nowhere to cache the engine archive; set NUVRA_ENGINE_ARCHIVE")
  endif()
  set(${out} "${base}/nuvra-agent/engine" PARENT_SCOPE)
endfunction()

# A failed fetch leaves nothing behind in the cache.
macro(_nuvra_engine_fail text)
  file(REMOVE_RECURSE "${_nuvra_work}")
  message(FATAL_ERROR "${text}")
endmacro()

# Builds `zip` from the npm package of the Linux engine.
function(_nuvra_engine_fetch_linux arch version work zip)
  find_program(NUVRA_NPM npm)
  find_program(NUVRA_ZIP zip)
  if(NOT NUVRA_NPM OR NOT NUVRA_ZIP)
    _nuvra_engine_fail("fetching the engine needs npm and zip (Debian packages npm and zip); or set NUVRA_ENGINE_ARCHIVE")
  endif()
  set(package "opencode-linux-${arch}@${version}")
  message(STATUS "Fetching engine ${package}")
  execute_process(
    COMMAND "${NUVRA_NPM}" pack "${package}" --pack-destination "${work}" --json --silent
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE answer ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    _nuvra_engine_fail("npm pack ${package} failed (${rc}): ${err}")
  endif()
  string(JSON tgz ERROR_VARIABLE json_err GET "${answer}" 0 filename)
  if(json_err OR NOT EXISTS "${work}/${tgz}")
    _nuvra_engine_fail("npm pack ${package} produced no tarball: ${answer}")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${work}/${tgz}" DESTINATION "${work}/unpacked" PATTERNS package/bin/opencode)
  set(engine "${work}/unpacked/package/bin/opencode")
  if(NOT EXISTS "${engine}")
    _nuvra_engine_fail("${package} holds no package/bin/opencode")
  endif()
  file(MAKE_DIRECTORY "${work}/entry")
  file(RENAME "${engine}" "${work}/entry/opencode")
  file(CHMOD "${work}/entry/opencode"
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # -X: no extra attributes beyond the Unix mode, like the release zips.
  execute_process(
    COMMAND "${NUVRA_ZIP}" -q -X "${zip}" opencode
    WORKING_DIRECTORY "${work}/entry"
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    _nuvra_engine_fail("zip of the engine failed (${rc}): ${err}")
  endif()
endfunction()

function(_nuvra_engine_fetch_macos arch version zip)
  set(asset "opencode-darwin-${arch}.zip")
  set(url "${NUVRA_GITHUB_DOWNLOAD_URL}/anomalyco/opencode/releases/download/v${version}/${asset}")
  message(STATUS "Fetching engine ${url}")
  file(DOWNLOAD "${url}" "${zip}" STATUS status TLS_VERIFY ON)
  list(GET status 0 code)
  if(NOT code EQUAL 0)
    list(GET status 1 why)
    _nuvra_engine_fail("download of ${url} failed: ${why}")
  endif()
endfunction()

_nuvra_engine_arch(_nuvra_arch)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(_nuvra_os linux)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  set(_nuvra_os darwin)
else()
  message(FATAL_ERROR "no engine release for ${CMAKE_SYSTEM_NAME}; set NUVRA_ENGINE_ARCHIVE")
endif()

_nuvra_engine_cache_dir(_nuvra_cache)
set(NUVRA_ENGINE_ARCHIVE_PATH "${_nuvra_cache}/opencode-${NUVRA_ENGINE_VERSION}-${_nuvra_os}-${_nuvra_arch}.zip")

if(NOT EXISTS "${NUVRA_ENGINE_ARCHIVE_PATH}")
  # Work folders of a configure that was killed are removed once they are a
  # day old; younger ones may belong to a configure still running.
  string(TIMESTAMP _nuvra_now "%s" UTC)
  file(GLOB _nuvra_stale LIST_DIRECTORIES true "${_nuvra_cache}/.fetch-*")
  foreach(_nuvra_dir IN LISTS _nuvra_stale)
    file(TIMESTAMP "${_nuvra_dir}" _nuvra_mtime "%s" UTC)
    if(_nuvra_mtime AND _nuvra_now GREATER _nuvra_mtime)
      math(EXPR _nuvra_age "${_nuvra_now} - ${_nuvra_mtime}")
      if(_nuvra_age GREATER 86400)
        file(REMOVE_RECURSE "${_nuvra_dir}")
      endif()
    endif()
  endforeach()
  string(RANDOM LENGTH 12 _nuvra_tag)
  set(_nuvra_work "${_nuvra_cache}/.fetch-${_nuvra_tag}")
  file(REMOVE_RECURSE "${_nuvra_work}")
  file(MAKE_DIRECTORY "${_nuvra_work}")
  set(_nuvra_zip "${_nuvra_work}/engine.zip")
  if(_nuvra_os STREQUAL "linux")
    _nuvra_engine_fetch_linux(${_nuvra_arch} ${NUVRA_ENGINE_VERSION} "${_nuvra_work}" "${_nuvra_zip}")
  else()
    _nuvra_engine_fetch_macos(${_nuvra_arch} ${NUVRA_ENGINE_VERSION} "${_nuvra_zip}")
  endif()
  # Same file system as the cache, so the rename is atomic; a concurrent
  # configure that got there first is simply replaced by an identical archive.
  file(RENAME "${_nuvra_zip}" "${NUVRA_ENGINE_ARCHIVE_PATH}")
  file(REMOVE_RECURSE "${_nuvra_work}")
endif()
message(STATUS "Engine archive: ${NUVRA_ENGINE_ARCHIVE_PATH}")
