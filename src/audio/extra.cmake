# The resampler's fast path is checked bit for bit against the formula: no fused multiply-adds there.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/audio/resample.cpp PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
