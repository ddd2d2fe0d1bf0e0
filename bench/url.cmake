# bench_url: parse throughput on realistic URLs and linear time on pathological input.
add_executable(bench_url ${CMAKE_CURRENT_SOURCE_DIR}/url_bench.cpp)
feedposter_warnings(bench_url)
target_link_libraries(bench_url PRIVATE fp_url CURL::libcurl benchmark::benchmark)
target_compile_options(bench_url PRIVATE -O2)
