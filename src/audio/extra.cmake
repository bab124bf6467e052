# The resampler gives the same bits on every machine and in both forms of its sums: no fused
# multiply-adds there.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/audio/resample.cpp PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
