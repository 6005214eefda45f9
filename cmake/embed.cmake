# Compiles a folder's files into the program: a generated .cpp holds each
# file as a byte array and one function returns the table of them
# (desktop-app/internal/webview/embedded_file.h). Nothing is read from disk at
# run time.
#
# tessaro_embed_files(<library> DIR <folder> FUNCTION <namespace>::<name>)
#   makes the static library <library> defining
#   std::span<const tessaro::desktop::webview::EmbeddedFile> <namespace>::<name>();
#   with paths relative to <folder>, "/"-separated, sorted.

set(TESSARO_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake")

function(tessaro_embed_files target)
  cmake_parse_arguments(E "" "DIR;FUNCTION" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE "${E_DIR}" "${E_DIR}/*")
  list(SORT files)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.files")
  string(REPLACE ";" "\n" listed "${files}")
  file(CONFIGURE OUTPUT "${list_file}" CONTENT "${listed}\n")  # rewritten only when the list changes
  set(deps "")
  foreach(f IN LISTS files)
    list(APPEND deps "${E_DIR}/${f}")
  endforeach()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DDIR=${E_DIR}" "-DLIST=${list_file}" "-DOUT=${out}"
            "-DFUNCTION=${E_FUNCTION}" -P "${TESSARO_EMBED_SCRIPT}"
    DEPENDS ${deps} "${list_file}" "${TESSARO_EMBED_SCRIPT}"
    COMMENT "Embedding ${E_DIR}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()
