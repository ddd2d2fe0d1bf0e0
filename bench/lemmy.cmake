# bench_lemmy: the community list and JSON Feed documents read by our reader
# and, for comparison, by simdjson's on-demand API into the same structs.
add_executable(bench_lemmy ${CMAKE_CURRENT_SOURCE_DIR}/json_lemmy_bench.cpp)
feedposter_warnings(bench_lemmy)
target_link_libraries(bench_lemmy PRIVATE fp_lemmy fp_feed fp_config benchmark::benchmark simdjson)
target_compile_options(bench_lemmy PRIVATE -O2)
