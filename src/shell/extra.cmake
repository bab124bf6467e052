# The built page (ui/dist) is compressed with Brotli into a table of the program at build time.
# The page is built before the back end (scripts/build.sh); without it the build stops here.
set(QV_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
if(NOT EXISTS ${QV_UI_DIST}/index.html)
  message(FATAL_ERROR "ui/dist is missing: the back end embeds the built page. Build it first with "
                      "'cd ui && npm ci && npm run build' (scripts/build.sh does both).")
endif()
file(GLOB_RECURSE qv_ui_dist_files CONFIGURE_DEPENDS ${QV_UI_DIST}/*)

add_executable(qv_embed_assets ${CMAKE_CURRENT_SOURCE_DIR}/shell/tools/embed_assets.cpp)
target_link_libraries(qv_embed_assets PRIVATE PkgConfig::CORE_DEPS)

set(qv_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${qv_assets_cpp}
  COMMAND qv_embed_assets ${QV_UI_DIST} ${qv_assets_cpp}
  DEPENDS qv_embed_assets ${qv_ui_dist_files}
  COMMENT "Embedding the built page (ui/dist)"
  VERBATIM)
add_library(quorvane_assets STATIC ${qv_assets_cpp})
target_include_directories(quorvane_assets PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# quorvane_platform is defined after the extra files are read.
cmake_language(DEFER CALL target_link_libraries quorvane_platform PUBLIC quorvane_assets)

# Standalone asio backs the runtime's timers.
cmake_language(DEFER CALL target_compile_definitions quorvane_platform PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)

# The windows' default icon, decoded from the application's 32x32 icon when the program is built.
pkg_check_modules(QV_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(qv_embed_icon ${CMAKE_CURRENT_SOURCE_DIR}/shell/tools/embed_icon.cpp)
target_include_directories(qv_embed_icon PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qv_embed_icon PRIVATE PkgConfig::QV_PIXBUF)
set(qv_window_icon_png ${PROJECT_SOURCE_DIR}/icons/32x32.png)
set(qv_window_icon_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/window_icon.cpp)
add_custom_command(
  OUTPUT ${qv_window_icon_cpp}
  COMMAND qv_embed_icon ${qv_window_icon_png} ${qv_window_icon_cpp}
  DEPENDS qv_embed_icon ${qv_window_icon_png}
  COMMENT "Decoding the windows' icon (icons/32x32.png)"
  VERBATIM)
add_library(quorvane_window_icon STATIC ${qv_window_icon_cpp})
target_include_directories(quorvane_window_icon PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
cmake_language(DEFER CALL target_link_libraries quorvane_platform PUBLIC quorvane_window_icon)
