# The resampling benchmark measures against libsoxr on the same input.
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
target_link_libraries(audio_bench PRIVATE PkgConfig::SOXR)
