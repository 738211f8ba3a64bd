# Compiles the built page (dist/, made by Vite from ui/) into zelmar_lib: every file goes
# brotli-compressed into a generated table, with the scripts' hash sources for the policy.
# The native build does not run npm itself; scripts/build.sh builds the page first.

set(ZELMAR_PAGE_DIR ${CMAKE_SOURCE_DIR}/dist)
if(NOT EXISTS ${ZELMAR_PAGE_DIR}/index.html)
  message(FATAL_ERROR
    "The page is not built: ${ZELMAR_PAGE_DIR}/index.html is missing.\n"
    "Build it first with scripts/build.sh, or with: (cd ui && npm ci && npm run build)")
endif()
# Re-globbed at every build, so a page rebuilt under new file names is picked up.
file(GLOB_RECURSE ZELMAR_PAGE_FILES CONFIGURE_DEPENDS ${ZELMAR_PAGE_DIR}/*)

add_executable(zelmar_embed_assets
  ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp
  ${CMAKE_SOURCE_DIR}/src/lib/csp_hash.cpp)
target_include_directories(zelmar_embed_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(zelmar_embed_assets PRIVATE ${ZELMAR_WARNINGS})
target_link_libraries(zelmar_embed_assets PRIVATE PkgConfig::BROTLI)
set_target_properties(zelmar_embed_assets PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(ZELMAR_PAGE_TABLE ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp)
add_custom_command(
  OUTPUT ${ZELMAR_PAGE_TABLE}
  COMMAND zelmar_embed_assets ${ZELMAR_PAGE_DIR} ${ZELMAR_PAGE_TABLE}
  DEPENDS zelmar_embed_assets ${ZELMAR_PAGE_FILES}
  COMMENT "Embedding the page from dist/"
  VERBATIM)
target_sources(zelmar_lib PRIVATE ${ZELMAR_PAGE_TABLE})
