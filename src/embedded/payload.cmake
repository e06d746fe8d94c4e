# Compiles the payload of the managed engine configuration into a translation
# unit of its own. The managed configuration names the LLM gateway, so every
# settings variant gets its own copy; the files are a few KB each.
set(NUVRA_PAYLOAD_DIR "${CMAKE_CURRENT_LIST_DIR}/payload")
set(NUVRA_PAYLOAD_FILES
  NUVRA.md
  opencode.json
  config-dir/themes/nuvra.json
  config-dir/tui.json)

# Sets `out_var` to the generated source of `variant`, whose gateway base URL
# is `gateway`.
function(nuvra_payload_source variant gateway out_var)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${variant}-payload")
  set(NUVRA_GATEWAY_URL "${gateway}")
  set(entries "")
  foreach(name IN LISTS NUVRA_PAYLOAD_FILES)
    # Only the managed configuration has a placeholder to fill. configure_file
    # also re-runs CMake when a payload file changes.
    if(name STREQUAL "opencode.json")
      configure_file("${NUVRA_PAYLOAD_DIR}/${name}" "${dir}/payload/${name}" @ONLY)
    else()
      configure_file("${NUVRA_PAYLOAD_DIR}/${name}" "${dir}/payload/${name}" COPYONLY)
    endif()
    file(READ "${dir}/payload/${name}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    # One literal piece per 32 bytes keeps the generated lines short.
    string(REPEAT "\\\\x.." 32 piece)
    string(REGEX REPLACE "(${piece})" "\\1\"\n    \"" escaped "${escaped}")
    string(APPEND entries "    {\"payload/${name}\", std::string_view(\n    \"${escaped}\", ${size})},\n")
  endforeach()
  set(content "// Generated from src/embedded/payload by CMake; do not edit.
#include \"embedded/payload.hpp\"

namespace embedded {

namespace {
constexpr PayloadFile files[] = {
${entries}};
}  // namespace

std::span<const PayloadFile> payloadFiles() { return files; }

}  // namespace embedded
")
  file(WRITE "${dir}/payload.cpp.new" "${content}")
  # Copying only a changed file spares the rebuild of an unchanged payload.
  configure_file("${dir}/payload.cpp.new" "${dir}/payload.cpp" COPYONLY)
  set(${out_var} "${dir}/payload.cpp" PARENT_SCOPE)
endfunction()
