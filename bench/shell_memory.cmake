# The baseline program of shell_memory_bench and page_bench: two bare WebKitGTK views, drawing the way
# the app does (the app's own rendering choice is built into it).
pkg_check_modules(BARE_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_executable(qv_bare_webviews ${CMAKE_CURRENT_SOURCE_DIR}/bare_webviews.cpp ${CMAKE_SOURCE_DIR}/src/shell/rendering.cpp)
target_include_directories(qv_bare_webviews PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(qv_bare_webviews PRIVATE PkgConfig::BARE_WEBKIT)
if(TARGET shell_memory_bench)
  add_dependencies(shell_memory_bench qv_bare_webviews quorvane)
  target_compile_definitions(shell_memory_bench PRIVATE
    QV_APP_BINARY="$<TARGET_FILE:quorvane>" QV_BARE_WEBVIEWS="$<TARGET_FILE:qv_bare_webviews>")
endif()
