# Embeds the SQL migrations (migrations/*.sql) into quorvane_core at build time, byte for byte: their
# checksums are taken over the exact text.
file(GLOB qv_migration_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/migrations/*.sql)
list(SORT qv_migration_files)
set(qv_migrations_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/migrations_embedded.cpp)
add_custom_command(
  OUTPUT ${qv_migrations_cpp}
  COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${qv_migrations_cpp}" "-DINPUTS=${qv_migration_files}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/db/embed_migrations.cmake
  DEPENDS ${qv_migration_files} ${CMAKE_CURRENT_SOURCE_DIR}/db/embed_migrations.cmake
  COMMENT "Embedding database migrations"
  VERBATIM)
target_sources(quorvane_core PRIVATE ${qv_migrations_cpp})
