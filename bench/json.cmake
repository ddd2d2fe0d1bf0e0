# bench_json: our reader against simdjson's on-demand API, both filling the
# same records, on a 10 MB posts list and a config with 10,000 feeds.
find_package(simdjson REQUIRED)
add_executable(bench_json ${CMAKE_CURRENT_SOURCE_DIR}/json_bench.cpp)
feedposter_warnings(bench_json)
target_link_libraries(bench_json PRIVATE fp_config fp_json simdjson::simdjson benchmark::benchmark)
target_compile_options(bench_json PRIVATE -O2)
