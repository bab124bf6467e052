# page_bench runs the app and the bare two-view program (built by shell_memory.cmake) with its bare page.
if(TARGET page_bench)
  add_dependencies(page_bench qv_bare_webviews quorvane)
  target_compile_definitions(page_bench PRIVATE QV_APP_BINARY="$<TARGET_FILE:quorvane>"
    QV_BARE_WEBVIEWS="$<TARGET_FILE:qv_bare_webviews>" QV_BARE_PAGE="${CMAKE_CURRENT_SOURCE_DIR}/bare_page.html")
endif()
